/*
 * Holds the dialog's control ids as constant tables addressed by half and column, with the row in
 * front for the differences. Run and Row unfold short id ranges into full 14-column arrays. Each
 * table accessor builds its table on the first call and hands out the same object afterwards.
 * AllSelectors reads the difference and receive-gain tables instead of keeping its own list, so a
 * selector changed there reaches it too.
 */
#include "wifitest/airbench/calibration/flash_page_ac_ids.h"

#include <cstddef>
#include <utility>

namespace flashac {

namespace {

// Ids first..last in order.
template <std::size_t N>
void Run(std::array<int, N>& out, std::size_t& at, int first, int last)
{
    // last is included, so a run from One yields a single id. The index is not checked against N:
    // the runs of a row must not add up to more than its 14 columns.
    for (int id = first; id <= last; ++id)
        out[at++] = id;
}

// A row of 14 ids from runs (first, last) and single ids (first == last).
std::array<int, kColumns> Row(std::initializer_list<std::pair<int, int>> runs)
{
    // Runs that give fewer than 14 ids leave 0 in the columns at the end.
    std::array<int, kColumns> row{};
    std::size_t at = 0;
    for (const auto& [first, last] : runs)
        Run(row, at, first, last);
    return row;
}

std::pair<int, int> One(int id)
{
    return {id, id};
}

}  // namespace

const std::array<DiffRowIds, kDiffRowCount>& DiffRows()
{
    // Entries must stand in the order of the DiffRow enum, since callers index with kOFDM and the
    // like. Runs follow the columns, not the numbers: upper DIFF_HT40_3S puts 1371..1376 in
    // columns 4..9 and the smaller 1367..1370 in columns 10..13.
    static const std::array<DiffRowIds, kDiffRowCount> rows = {{
        {"DIFF_OFDM",
         {{{{{1119, 1123, 1127, 1131, 1135, 1139, 1143, 1147, 1151, 1155, 1159, 1163, 1167, 1171}}, 1210},
           {{{1121, 1124, 1126, 1129, 1132, 1133, 1134, 1136, 1137, 1138, 1148, 1150, 1153, 1156}}, 1212}}}},
        {"DIFF_HT20_1S",
         {{{Row({One(1120), {1232, 1234}, One(1164), {1235, 1239}, {1241, 1244}}), 1329},
           {Row({One(1122), One(1125), One(1128), One(1130), {1140, 1142}, {1144, 1146}, One(1149), One(1152),
                 One(1154), One(1157)}),
            1213}}}},
        {"DIFF_HT20_2S",
         {{{Row({One(1158), {1193, 1203}, {1206, 1207}}), 1211}, {Row({{1160, 1162}, {1184, 1192}, {1208, 1209}}), 1214}}}},
        {"DIFF_HT20_3S", {{{Row({{1217, 1229}, One(1352)}), 1354}, {Row({{1408, 1421}}), 1422}}}},
        {"DIFF_HT20_4S",
         {{{Row({One(1353), One(1393), {1468, 1469}, {1471, 1480}}), 1482}, {Row({{1542, 1555}}), 1556}}}},
        {"DIFF_HT40_2S", {{{Row({{1245, 1258}}), 1330}, {Row({{1286, 1299}}), 1333}}}},
        {"DIFF_HT40_3S",
         {{{Row({One(1355), One(1358), One(1364), One(1366), {1371, 1376}, {1367, 1370}}), 1377},
           {Row({{1423, 1426}, {1431, 1436}, {1427, 1430}}), 1437}}}},
        {"DIFF_HT40_4S",
         {{{Row({{1483, 1486}, {1491, 1496}, {1487, 1490}}), 1497}, {Row({{1557, 1560}, {1565, 1570}, {1561, 1564}}), 1571}}}},
        {"DIFF_HT80_1S", {{{Row({{1259, 1268}, {1278, 1281}}), 1331}, {Row({{1300, 1313}}), 1334}}}},
        {"DIFF_HT80_2S", {{{Row({{1269, 1277}, {1282, 1285}, One(1314)}), 1332}, {Row({{1315, 1328}}), 1335}}}},
        {"DIFF_HT80_3S", {{{Row({{1378, 1391}}), 1392}, {Row({{1438, 1451}}), 1452}}}},
        {"DIFF_HT80_4S", {{{Row({{1498, 1500}, One(1506), {1516, 1525}}), 1526}, {Row({{1572, 1585}}), 1586}}}},
    }};
    return rows;
}

const std::array<RxGainIds, 2>& RxGainRows()
{
    static const std::array<RxGainIds, 2> rows = {{
        {{1470, 1481, 1501, 1502, 1503, 1504, 1505}, 1514},
        {{1507, 1508, 1509, 1510, 1511, 1512, 1513}, 1515},
    }};
    return rows;
}

const std::array<std::array<int, kColumns>, 2>& CckCells()
{
    static const std::array<std::array<int, kColumns>, 2> cells = {
        Row({One(1216), {1230, 1231}, One(1240), {1336, 1345}}),
        Row({{1346, 1351}, {1356, 1357}, {1359, 1363}, One(1365)}),
    };
    return cells;
}

const std::array<std::array<int, kColumns>, 2>& Ht40Cells()
{
    // The upper runs skip 1171 because that id is the last upper DIFF_OFDM cell.
    static const std::array<std::array<int, kColumns>, 2> cells = {
        Row({{1168, 1170}, {1172, 1182}}),
        Row({{1076, 1089}}),
    };
    return cells;
}

const std::array<std::array<int, kColumns>, 2>& ColumnLabels()
{
    static const std::array<std::array<int, kColumns>, 2> labels = {
        Row({{1395, 1407}, One(1453)}),
        Row({{1454, 1467}}),
    };
    return labels;
}

std::vector<int> AllSelectors()
{
    std::vector<int> ids;
    // Goes by half, then by row: entry 0 is 1210, entry 12 the upper gain selector 1514, and the
    // lower half starts at entry 13 with 1212.
    for (int half : {kUpper, kLower}) {
        for (const DiffRowIds& row : DiffRows())
            ids.push_back(row.half[static_cast<std::size_t>(half)].selector);
        ids.push_back(RxGainRows()[static_cast<std::size_t>(half)].selector);
    }
    return ids;
}

}  // namespace flashac
