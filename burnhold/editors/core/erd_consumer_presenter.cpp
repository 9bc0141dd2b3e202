/*
 * Edits the consumer id and the ordered PID list of one CConsumerID package. The PIDs that may be
 * consumed are copied from the descriptor once, at construction. FillLists splits them into
 * consumed and available rows and records where each row came from; the handlers use those
 * positions to change the package directly. The positions hold only until the PID list changes, so
 * a handler that changes it finishes with FillLists.
 */
#include "burnhold/editors/core/erd_consumer_presenter.h"

#include "burnhold/editors/core/erd_common.h"

#include "imagetools/erd/set_packages.h"
#include "imagetools/erd/extended_reserved_data.h"
#include "imagetools/tim/tim_descriptor.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

// Types accepted here must also be known to InitPackagePid, because the constructor dereferences
// its result without a null test.
bool IsCandidate(const CErdBase& package)
{
    const auto type = static_cast<ErdPackageType>(package.GetErdType());
    return type == ErdPackageType::GPPInitialization || type == ErdPackageType::DDRInitialization ||
           type == ErdPackageType::TzInitialization;
}

bool BeginsWithNoCase(const std::string& text, const std::string& prefix)
{
    // std::equal reads as many characters from text as prefix has, so a longer prefix must be
    // turned away first.
    if (prefix.size() > text.size())
        return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        // The casts matter because toupper is undefined for negative char values other than EOF.
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    });
}

}  // namespace

const std::vector<std::string>& ConsumerPresenter::ConsumerIds()
{
    static const std::vector<std::string> ids = {"OBMI", "TBRI", "TZSI"};
    return ids;
}

ConsumerPresenter::ConsumerPresenter(EditorServices services, const CTimDescriptor& descriptor,
                                     CConsumerID& package)
    : m_services(services), m_package(package)
{
    // Only the PIDs of the candidates are needed: the descriptor is never
    // written through.
    for (const auto& candidate : descriptor.GetExtendedReservedData().Packages)
        if (IsCandidate(*candidate))
            m_candidates.push_back(*InitPackagePid(*candidate));
}

void ConsumerPresenter::FillLists()
{
    m_state.consumed.clear();
    m_state.available.clear();
    m_consumedPid.clear();
    m_availableCandidate.clear();
    m_state.consumerId = -1;
    // The first id the CID begins with, case aside; an empty CID names none.
    const std::string& cid = m_package.GetCID();
    // The stored CID is the prefix, so a shortened one still matches: "tz" selects TZSI, while "T"
    // selects TBRI, which comes first. A CID longer than the id matches nothing, and both lists
    // then stay empty.
    for (size_t i = 0; i < ConsumerIds().size() && !cid.empty(); ++i)
        if (BeginsWithNoCase(ConsumerIds()[i], cid)) {
            m_state.consumerId = static_cast<int>(i);
            break;
        }
    if (m_state.consumerId >= 0) {
        // Consumed rows follow the order of the package. A PID that equals no candidate gets no
        // row but stays in the package, so row and PID index can differ: PIDs A, X, B with
        // candidates B and A give rows A, B and positions 0, 2.
        const auto& pids = m_package.GetPIDList();
        for (size_t p = 0; p < pids.size(); ++p)
            for (const std::string& candidate : m_candidates)
                if (candidate == pids[p]) {
                    m_state.consumed.push_back(candidate);
                    m_consumedPid.push_back(p);
                }
        for (size_t c = 0; c < m_candidates.size(); ++c)
            if (std::find(pids.begin(), pids.end(), m_candidates[c]) == pids.end()) {
                m_state.available.push_back(m_candidates[c]);
                m_availableCandidate.push_back(c);
            }
    }
    // The selections survive a refill while they are in range, which lets the move handlers set
    // the new row beforehand.
    if (m_state.consumedRow >= static_cast<int>(m_state.consumed.size()))
        m_state.consumedRow = -1;
    if (m_state.availableRow >= static_cast<int>(m_state.available.size()))
        m_state.availableRow = -1;
    UpdateButtons();
}

bool ConsumerPresenter::ConsumedRowValid() const
{
    return m_state.consumedRow >= 0 && m_state.consumedRow < static_cast<int>(m_state.consumed.size());
}

void ConsumerPresenter::UpdateButtons()
{
    const int rows = static_cast<int>(m_state.consumed.size());
    m_state.consumeEnabled = !m_state.available.empty();
    m_state.releaseEnabled = rows > 0;
    // With three rows, row 0 can only go down, row 2 can only go up and row 1 can do both; without
    // a selection both are off.
    m_state.upEnabled = rows >= 2 && m_state.consumedRow > 0;
    m_state.downEnabled = rows >= 2 && m_state.consumedRow >= 0 && m_state.consumedRow < rows - 1;
}

void ConsumerPresenter::OnConsumerIdChosen(int item)
{
    if (item < 0 || item >= static_cast<int>(ConsumerIds().size()))
        return;
    // The PID list is kept when the id changes; the refill shows it under the new one.
    m_package.SetCID(ConsumerIds()[static_cast<size_t>(item)]);
    FillLists();
}

void ConsumerPresenter::OnConsumedRowChosen(int row)
{
    m_state.consumedRow = row;
    UpdateButtons();
}

void ConsumerPresenter::OnConsume()
{
    const int row = m_state.availableRow;
    if (row < 0 || row >= static_cast<int>(m_state.available.size()))
        return;
    auto& pids = m_package.GetPIDList();
    // Right after the PID of the selected consumed row; at the end without one.
    const size_t at = ConsumedRowValid() ? m_consumedPid[static_cast<size_t>(m_state.consumedRow)] + 1 : pids.size();
    pids.insert(pids.begin() + static_cast<std::ptrdiff_t>(std::min(at, pids.size())),
                m_candidates[m_availableCandidate[static_cast<size_t>(row)]]);
    m_state.availableRow = -1;
    m_state.consumedRow = -1;
    FillLists();
}

void ConsumerPresenter::OnRelease()
{
    if (!ConsumedRowValid())
        return;
    auto& pids = m_package.GetPIDList();
    const std::string pid = m_state.consumed[static_cast<size_t>(m_state.consumedRow)];
    // The PID is removed by its text, first occurrence first. It shows up as available again once
    // no equal PID remains in the list.
    if (const auto first = std::find(pids.begin(), pids.end(), pid); first != pids.end())
        pids.erase(first);
    m_state.consumedRow = -1;
    m_state.availableRow = -1;
    FillLists();
}

void ConsumerPresenter::OnMoveUp()
{
    if (!ConsumedRowValid() || m_state.consumedRow == 0)
        return;
    const auto row = static_cast<size_t>(m_state.consumedRow);
    auto& pids = m_package.GetPIDList();
    // The swap goes through the recorded positions, so a PID without a row between the two stays
    // in place: moving B up in A, X, B gives B, X, A.
    std::swap(pids[m_consumedPid[row]], pids[m_consumedPid[row - 1]]);
    m_state.consumedRow = static_cast<int>(row) - 1;
    FillLists();
}

void ConsumerPresenter::OnMoveDown()
{
    if (!ConsumedRowValid() || m_state.consumedRow + 1 >= static_cast<int>(m_state.consumed.size()))
        return;
    const auto row = static_cast<size_t>(m_state.consumedRow);
    auto& pids = m_package.GetPIDList();
    std::swap(pids[m_consumedPid[row]], pids[m_consumedPid[row + 1]]);
    // The selection follows the moved PID and is set before the refill, so that the buttons are
    // worked out for its new row.
    m_state.consumedRow = static_cast<int>(row) + 1;
    FillLists();
}
