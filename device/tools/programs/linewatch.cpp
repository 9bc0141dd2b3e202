/*
 * Passes the arguments and eeh_crash_notify to linewatch::run and returns its result.
 */
#include "device/platform/log.h"
#include "device/tools/linewatch.h"

int main(int argc, char** argv)
{
    return linewatch::run(argc, argv, eeh_crash_notify);
}
