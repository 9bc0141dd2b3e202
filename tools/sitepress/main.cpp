/*
 * Passes the command line on and returns the exit status.
 */
#include "tools/sitepress/sitepress.h"

int main(int argc, char** argv)
{
    return sitepress::Run(argc, argv);
}
