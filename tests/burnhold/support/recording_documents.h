// Documents that only record what was asked of them, for the tests of
// Burnhold's start-up (also in the instance child, which has no test
// framework).
#pragma once

#include "burnhold/core/ports.h"

#include <functional>
#include <string>
#include <vector>

namespace bhtest {

// The documents Burnhold keeps, recording what was asked of them, one
// line per call ("CloseAll", "OpenDownloadStatus", "OpenBlf <path>",
// "QueryCloseBlf").
class RecordingDocuments : public DocumentTemplates {
public:
    explicit RecordingDocuments(std::function<void(const std::string&)> record = {}) : m_record(std::move(record)) {}
    bool QueryCloseBlf() override
    {
        Record("QueryCloseBlf");
        return closes;
    }
    void CloseAllDocuments() override { Record("CloseAll"); }
    bool OpenDownloadStatus() override
    {
        Record("OpenDownloadStatus");
        return true;
    }
    bool OpenBlf(const std::string& path) override
    {
        Record("OpenBlf " + path);
        return opens;
    }
    std::vector<std::string> calls;
    bool opens = true;
    bool closes = true;

private:
    void Record(const std::string& call)
    {
        calls.push_back(call);
        if (m_record)
            m_record(call);
    }
    std::function<void(const std::string&)> m_record;
};

}  // namespace bhtest
