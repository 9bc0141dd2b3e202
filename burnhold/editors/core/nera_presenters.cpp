/*
 * Turns a reserved package's flat list of name and value pairs into numbered rows and writes them
 * back in a fixed-size layout. Init() reads two consecutive pairs as one row, so the order of
 * pairs carries the meaning and StoreRows() must write them in that same order. Inserts, edits and
 * deletes change only the rows; OnOk() rebuilds the presenter's own package from them.
 */
#include "burnhold/editors/core/nera_presenters.h"

#include "imagetools/base/text_utils.h"
#include "imagetools/base/tim_lib.h"

#include <fmt/format.h>

namespace {

void AddPair(CReservedPackageData& package, const std::string& name, const std::string& value,
             const std::string& comment)
{
    package.AddFieldPair(name, value);
    package.AddData(value, name);
    package.SetFieldComment(name, comment);
}

std::string CommentOf(const CReservedPackageData& package, const std::string& name)
{
    std::string comment;
    // A field without a comment gives an empty string.
    return package.GetFieldComment(name, comment) ? comment : std::string();
}

}  // namespace

NeraPackagePresenter::NeraPackagePresenter(EditorServices services, const CReservedPackageData& package)
    : m_services(services), m_package(package)
{
}

void NeraPackagePresenter::Init()
{
    m_state = {};
    // The count pair and the filler pairs are the layout's, not rows; the
    // rest come in (id, value) twos, and a last pair without its partner
    // makes no row.
    std::vector<const CReservedPackageData::FieldPair*> pairs;
    for (const auto& pair : m_package.GetFieldPairList())
        if (!Contains(pair.first, "0x00000000") && !Contains(pair.first, kNeraCountName))
            pairs.push_back(&pair);
    // Stopping at i + 1 keeps the second index in range: five pairs make two rows and the fifth is
    // left out.
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        const auto& id = *pairs[i];
        const auto& value = *pairs[i + 1];
        // A row takes the name of the first pair and the value of the second. The first pair's
        // value is not read, because StoreRows() works it out again from the name.
        m_state.rows.push_back({fmt::format("{}", m_state.rows.size() + 1), id.first, value.second,
                                CommentOf(m_package, id.first), CommentOf(m_package, value.first)});
    }
}

void NeraPackagePresenter::OnInsert()
{
    // The count word says 32 pairs; a 33rd could never be read back as one.
    if (m_state.rows.size() >= kNeraPairs) {
        m_services.prompter.Show(kNeraFull, {}, bhctl::BoxIcon::Warning);
        return;
    }
    NeraFieldTexts texts;
    if (m_services.children.NeraField(texts) != DialogResult::Ok)
        return;
    m_state.rows.push_back(
        {fmt::format("{}", m_state.rows.size() + 1), texts.idName, texts.value, texts.idComment, texts.valueComment});
}

void NeraPackagePresenter::OnEdit()
{
    if (m_state.selectedRow < 0 || m_state.selectedRow >= static_cast<int>(m_state.rows.size()))
        return;
    Row& row = m_state.rows[static_cast<size_t>(m_state.selectedRow)];
    // The dialog gets copies of the texts, so the row changes only after OK.
    NeraFieldTexts texts{row[1], row[2], row[3], row[4]};
    if (m_services.children.NeraField(texts) != DialogResult::Ok)
        return;
    row[1] = texts.idName;
    row[2] = texts.value;
    row[3] = texts.idComment;
    row[4] = texts.valueComment;
}

void NeraPackagePresenter::OnDelete()
{
    if (m_state.selectedRow < 0 || m_state.selectedRow >= static_cast<int>(m_state.rows.size()))
        return;
    // The other rows keep their numbers.
    m_state.rows.erase(m_state.rows.begin() + m_state.selectedRow);
    // Deleting the last row selects the new last one, or gives -1 when no rows remain.
    if (m_state.selectedRow >= static_cast<int>(m_state.rows.size()))
        m_state.selectedRow = static_cast<int>(m_state.rows.size()) - 1;
}

void NeraPackagePresenter::StoreRows(const std::vector<Row>& rows, CReservedPackageData& package)
{
    package.Discard();
    // The count is the fixed capacity of 32, written as 0x00000020, however many rows are filled.
    AddPair(package, kNeraCountName, fmt::format("0x{:08x}", kNeraPairs), {});
    for (const Row& row : rows) {
        AddPair(package, row[1], CTimLib::TagToHex(row[1]), row[3]);
        // The suffix sets the value's name apart from the id's; Init() pairs the two by position,
        // not by this suffix.
        AddPair(package, row[1] + "_Value", row[2], row[4]);
    }
    // Two filler pairs stand in for each unused row, so up to 32 rows the package holds 65 pairs:
    // the count and 64 others. Init() skips the fillers by their name.
    for (size_t r = rows.size(); r < kNeraPairs; ++r) {
        AddPair(package, "0x00000000", "0x00000000", {});
        AddPair(package, "0x00000000", "0x00000000", {});
    }
}

OkAnswer NeraPackagePresenter::OnOk()
{
    StoreRows(m_state.rows, m_package);
    return OkAnswer::Accept;
}

NeraFieldPresenter::NeraFieldPresenter(EditorServices services, NeraFieldTexts& texts)
    : m_services(services), m_texts(texts)
{
}

OkAnswer NeraFieldPresenter::OnOk()
{
    // Four bytes pass and a fifth is refused. The opener's texts are assigned only after this
    // check, so a refusal leaves them alone.
    if (m_state.idName.size() > 4) {
        m_services.prompter.Show(kNeraNameTooLong, {}, bhctl::BoxIcon::Warning);
        return OkAnswer::Stay;
    }
    m_texts = m_state;
    return OkAnswer::Accept;
}
