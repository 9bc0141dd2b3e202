#pragma once

#include <cstdio>
#include <memory>

// A stdio stream closed when its owner goes away.
struct FileCloser {
    void operator()(std::FILE* file) const
    {
        if (file)
            std::fclose(file);
    }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;
