#pragma once

// The boot-ROM instruction script of an initialisation package:
// "Instructions" lists it and inserts, edits, deletes and moves instructions
// at once (its Cancel keeps them); "Instruction Property Dialog" edits one
// instruction on a copy that OK stores.

#include "burnhold/editors/core/editor_ports.h"

#include "imagetools/erd/instructions.h"

#include <array>
#include <string>
#include <vector>

class InstructionsPresenter {
public:
    // "OpCode", "Param1" .. "Param5", "Comment".
    using Row = std::array<std::string, 7>;
    struct State {
        std::vector<Row> rows;  // 1343
        int selectedRow = -1;
        bool editEnabled = false;  // "Edit.." and "Delete"
        bool moveEnabled = false;  // "MoveUp" and "MoveDown"
    };

    InstructionsPresenter(EditorServices services, std::vector<CInstruction>& script);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init() { Refresh(); }
    void OnInsert();
    void OnEdit();
    void OnDelete();
    void OnMoveUp();
    void OnMoveDown();

private:
    void Refresh();

    EditorServices m_services;
    std::vector<CInstruction>& m_script;
    State m_state;
};

class InstructionPropertyPresenter {
public:
    struct State {
        int opCode = -1;            // 1045: position in OpCodeNames, -1 none
        std::string opCodeText;     // the text of 1045 (may be typed)
        std::string parameterCount;  // 1051
        std::array<std::string, CInstruction::kMaxParameters> values;        // 1052 .. 1056
        std::array<std::string, CInstruction::kMaxParameters> descriptions;  // 1057 .. 1060, 1038
        std::array<bool, CInstruction::kMaxParameters> parameterEnabled{};
        std::string comment;  // 1062
    };

    // The 37 op-code names, in the list's order.
    static const std::vector<std::string>& OpCodeNames();

    // Edits a copy of `instruction`; OK stores it.
    InstructionPropertyPresenter(EditorServices services, CInstruction& instruction);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init();
    void OnOpCodeChosen(int position);
    // Refuses a parameter count outside 0 to 5 and stays open.
    OkAnswer OnOk();

private:
    void RefreshFields();

    EditorServices m_services;
    CInstruction& m_instruction;
    CInstruction m_working;
    State m_state;
};
