// tallyd: the traffic statistics daemon.
#include "device/tallyd/tallyd_service.h"

int main(int argc, char** argv)
{
    return stat_server_main(argc, argv);
}
