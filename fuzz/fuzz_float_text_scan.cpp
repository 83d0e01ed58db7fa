// Fuzzes the incremental acceptance scan against the whole-text rule: for every prefix of the
// input, and for the input read in pieces, the scan answers as acceptFloatText does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/float_text_scan.hpp"
#include "settings/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 512) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    mixer::FloatTextScan byChar;
    if (byChar.accepted() != mixer::acceptFloatText("")) std::abort();
    for (std::size_t i = 0; i < text.size(); ++i) {
        byChar.add(text[i]);
        if (byChar.accepted() != mixer::acceptFloatText(text.substr(0, i + 1))) std::abort();
    }

    // The same text in two pieces, split where its first byte says.
    const std::size_t split = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % (text.size() + 1);
    mixer::FloatTextScan inPieces;
    inPieces.add(text.substr(0, split));
    inPieces.add(text.substr(split));
    if (inPieces.accepted() != byChar.accepted()) std::abort();
    return 0;
}
