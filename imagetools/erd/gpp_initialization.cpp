/*
 * Holds the fixed table of GPP operations, ids with their names, and offers it through GppTraits.
 */
#include "imagetools/erd/gpp_initialization.h"

const std::vector<CGPPOperation>& erd_init::GppTraits::Table()
{
    return CGPPOperation::GPPOperationTable();
}

const std::vector<CGPPOperation>& CGPPOperation::GPPOperationTable()
{
    static const std::vector<CGPPOperation> table = {
        {0, "NOP"},
        {6, "GPP_IGNORE_INST_TO"},
    };
    return table;
}
