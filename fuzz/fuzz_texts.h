#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The input split at its NUL bytes into texts (always at least one), for
// targets that feed several texts at once; Text(i) wraps around, so every
// input names as many texts as a target asks for.
class FuzzTexts {
public:
    FuzzTexts(const uint8_t* data, size_t size) : m_texts(1)
    {
        for (size_t i = 0; i < size; ++i) {
            if (data[i] == 0)
                m_texts.emplace_back();
            else
                m_texts.back().push_back(static_cast<char>(data[i]));
        }
    }
    const std::string& operator()(size_t i) const { return m_texts[i % m_texts.size()]; }

private:
    std::vector<std::string> m_texts;
};
