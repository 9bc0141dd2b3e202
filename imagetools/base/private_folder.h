#pragma once

#include <string>

// A private work folder of one run: made with mkdtemp (owner-only, 0700)
// under $TMPDIR, else /tmp, and removed with everything in it when the
// object goes, unless the run asked to keep it for inspection. Nothing
// outside it is ever removed, and two runs never share one.
class CPrivateFolder {
public:
    // `prefix` begins the folder's name ("cratewright" gives
    // /tmp/cratewright.XXXXXX). Path() is empty when it could not be made.
    explicit CPrivateFolder(const std::string& prefix);
    ~CPrivateFolder();
    CPrivateFolder(const CPrivateFolder&) = delete;
    CPrivateFolder& operator=(const CPrivateFolder&) = delete;

    const std::string& Path() const { return m_path; }
    // Leaves the folder in place when the object goes.
    void Keep() { m_keep = true; }

private:
    std::string m_path;
    bool m_keep = false;
};
