/*
 * Makes a uniquely named folder on construction and removes it on destruction.
 */
#include "imagetools/base/private_folder.h"

#include <cstdlib>

#include "imagetools/base/file_utils.h"

CPrivateFolder::CPrivateFolder(const std::string& prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp fills in the X characters in place, so m_path takes the pattern only after success.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr)
        m_path = pattern;
}

CPrivateFolder::~CPrivateFolder()
{
    // A link inside is removed itself, never followed.
    if (!m_path.empty() && !m_keep)
        RecreateFolder(m_path, true);
}
