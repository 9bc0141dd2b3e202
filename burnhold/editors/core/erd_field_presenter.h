#pragma once

// "Reserved Data Package Filed": inserts one (register index, value) record
// into the working list of the extended reserved-data package dialog, or
// changes the value of one. It touches nothing but that list, and only on OK.

#include "burnhold/editors/core/editor_ports.h"

#include "imagetools/erd/extended_reserved_data.h"

#include <string>
#include <vector>

class PackageFieldPresenter {
public:
    struct State {
        std::string packageId;               // 1218
        std::vector<std::string> fieldItems;  // 1220
        int selectedItem = -1;
        std::string value = "0x00000000";  // 1219
        bool fieldEnabled = false;
        bool valueEnabled = false;
        bool modified = false;  // the "*" of the title
    };

    // `row` is the caller's selected row (-1 for none), corrected here;
    // `fieldNames` may be null.
    PackageFieldPresenter(bool insert, const std::string& name, int& row, const std::vector<std::string>* fieldNames,
                          std::vector<CoreRecord>& records);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init();
    void OnFieldChosen(int item);
    void OnValueTyped() { m_state.modified = true; }
    // The record is inserted or changed; never refused.
    OkAnswer OnOk();

private:
    void UpdateValue();
    // The name holds the consumer-id field of OpMode and OpDiv, which is
    // never offered.
    bool IsConsumerIdField(size_t nameIndex) const;

    bool m_insert;
    int& m_row;
    const std::vector<std::string>* m_names;
    std::vector<CoreRecord>& m_records;
    std::vector<int> m_itemNumbers;  // per item: name position (insert) or record position (edit)
    State m_state;
};
