/*
 * Holds the TrustZone operation table, built once on first use; the traits' Table() returns that
 * same vector.
 */
#include "imagetools/erd/trustzone.h"

const std::vector<CTzOperation>& erd_init::TzTraits::Table()
{
    return CTzOperation::TzOperationTable();
}

const std::vector<CTzOperation>& CTzOperation::TzOperationTable()
{
    static const std::vector<CTzOperation> table = {
        {0, "NOP"},
        {1, "TZ_CONFIG_ENABLE"},
    };
    return table;
}
