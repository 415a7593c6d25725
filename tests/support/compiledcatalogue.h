// A compiled message catalogue (.mo) as bytes, with access to the words of its header and
// tables, for tests that damage a catalogue the build made. Free of GoogleTest.
#pragma once

#include "testfiles.h"
#include "velpath.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport
{

class CompiledCatalogue
{
public:
    // The program's German catalogue as the build compiled it, beside the running test.
    CompiledCatalogue() : m_oData(ReadFile(GetModuleDirectory() + "de/LC_MESSAGES/Chipwright.mo")) {}
    explicit CompiledCatalogue(std::string data) : m_oData(std::move(data)) {}

    bool Valid() const { return m_oData.size() > 28 && Word(0) == 0x950412deu && Strings() > 2; }
    std::uint32_t Word(std::size_t offset) const
    {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(m_oData.at(offset + i));
        return value;
    }
    void SetWord(std::size_t offset, std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            m_oData.at(offset + i) = static_cast<char>(value >> (8 * i));
    }
    std::uint32_t Strings() const { return Word(8); }
    std::size_t Original(std::uint32_t i) const { return Word(12) + 8 * i; }
    std::size_t Translation(std::uint32_t i) const { return Word(16) + 8 * i; }
    // The number of the original text, NUL included; false when the catalogue lacks it.
    bool FindOriginal(const std::string& text, std::uint32_t& index) const
    {
        for (std::uint32_t i = 0; i < Strings(); ++i)
        {
            if (m_oData.compare(Word(Original(i) + 4), text.size() + 1, text.c_str(), text.size() + 1) == 0)
            {
                index = i;
                return true;
            }
        }
        return false;
    }
    // Every word of the header and the tables in the other byte order, as a machine of that
    // order writes the catalogue.
    void SwapByteOrder()
    {
        std::vector<std::size_t> words;
        for (std::size_t i = 0; i < 7; ++i)
            words.push_back(4 * i);
        for (std::uint32_t i = 0; i < Strings(); ++i)
            for (std::size_t w : {Original(i), Original(i) + 4, Translation(i), Translation(i) + 4})
                words.push_back(w);
        for (std::uint32_t i = 0; i < Word(20); ++i)
            words.push_back(Word(24) + 4 * i);
        for (std::size_t w : words)
            std::swap(m_oData.at(w), m_oData.at(w + 3)), std::swap(m_oData.at(w + 1), m_oData.at(w + 2));
    }

    std::string m_oData;
};

} // namespace testsupport
