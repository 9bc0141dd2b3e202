#pragma once

// The initialisation-package dialogs (DDR, GPP, trust-zone and vendor-DDR
// initialisation): a package id, and the operation and instruction dialogs
// on the package. Each works on a copy of the package that OK stores;
// Cancel drops everything changed in it and in the dialogs it opened.

#include "burnhold/editors/core/editor_ports.h"

#include <memory>
#include <string>
#include <vector>

class CTimDescriptor;

class InitPackagePresenter {
public:
    struct State {
        std::string caption;
        bool vendor = false;  // the vendor-DDR layout
        std::string packageId;  // 1348 (typed) or 1079 (composed)
        std::string tag;        // 1349 or 1078
        // Vendor DDR only.
        std::vector<std::string> vendors;  // 1075
        int vendorChoice = -1;
        std::vector<std::string> sizes;  // 1080
        int sizeChoice = -1;
    };

    // The size entries of the vendor-DDR dialog for a processor type: texts
    // and codes.
    struct SizeEntry {
        std::string text;
        int code;
    };
    static std::vector<SizeEntry> SizeEntries(const std::string& processorType);

    // `package` is a DDR, GPP, trust-zone or vendor-DDR initialisation
    // package; OK assigns the edited copy to it.
    InitPackagePresenter(EditorServices services, const CTimDescriptor& descriptor, CErdBase& package);
    ~InitPackagePresenter();

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init();
    // The package id typed (DDR, GPP and trust zone).
    void OnPackageIdTyped();
    // Vendor DDR: the vendor or size chosen.
    void OnVendorChosen(int vendor);
    void OnSizeChosen(int size);
    void OnInstructions();
    void OnOperations();
    // GPP refuses a package id of three characters or fewer.
    OkAnswer OnOk();

    // The working copy (for tests).
    const CErdBase& Working() const { return *m_working; }

private:
    // The package is an initialisation package (any other is left alone).
    bool Usable() const;
    void Compose();

    EditorServices m_services;
    std::string m_processorType;
    CErdBase& m_package;
    std::unique_ptr<CErdBase> m_working;
    std::vector<SizeEntry> m_sizes;
    State m_state;
};
