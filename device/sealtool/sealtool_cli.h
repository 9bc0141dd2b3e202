#pragma once
/* sealtool's command line: -e 1 packs (encrypt) and -e 0 unpacks (decrypt)
 * the data of type -t (0 MNV data, 3 MEP data) from -s into -d. Returns the
 * exit status: 0 after success, 1 after a usage error or a failure. */

int sealtool_main(int argc, char **argv);
