#pragma once

// "Consumer Package": the consumer id of a consumer-id package and the
// ordered PIDs of the initialisation packages it consumes. The package is
// edited in place (Cancel keeps the edits); the candidates come from the
// opener's TIM descriptor, read only.
//
// Rows and PIDs are not one to one: a PID no candidate has gets no row and
// a PID several candidates share gets a row each. Every consumed row keeps
// the position of its PID, so a command always acts on the PID of its row.

#include "burnhold/editors/core/editor_ports.h"

#include <string>
#include <vector>

class CTimDescriptor;

class ConsumerPresenter {
public:
    struct State {
        int consumerId = -1;                  // 1352, -1 none
        std::vector<std::string> consumed;    // 1354
        int consumedRow = -1;
        std::vector<std::string> available;   // 1377
        int availableRow = -1;
        bool consumeEnabled = false;   // 1357 "<<<"
        bool releaseEnabled = false;   // 1358 ">>>"
        bool upEnabled = false;        // 1355
        bool downEnabled = false;      // 1356
    };

    static const std::vector<std::string>& ConsumerIds();

    ConsumerPresenter(EditorServices services, const CTimDescriptor& descriptor, CConsumerID& package);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init() { FillLists(); }
    void OnConsumerIdChosen(int item);
    void OnConsumedRowChosen(int row);
    void OnConsume();
    void OnRelease();
    void OnMoveUp();
    void OnMoveDown();
    OkAnswer OnOk() { return OkAnswer::Accept; }

private:
    void FillLists();
    void UpdateButtons();
    bool ConsumedRowValid() const;

    EditorServices m_services;
    CConsumerID& m_package;
    std::vector<std::string> m_candidates;  // PIDs of the candidate packages, in list order
    std::vector<size_t> m_consumedPid;      // per consumed row: its PID's position
    std::vector<size_t> m_availableCandidate;  // per available row: its candidate
    State m_state;
};
