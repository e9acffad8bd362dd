/*
 * Builds configuration text for a given shape, and the names and node count that go with it. Three
 * nested loops write a channel section, then its PAD sections, then their LAD sections. LAD names
 * and aliases are computed from the position alone, so a test can ask for the name at any position
 * without searching the text.
 */
#include "generated_config.h"

#include <cstdio>

namespace ormix_test {

namespace {

// A running number of the LAD across the whole file: names of at most 8
// characters stay unique for up to 255 x 255 x 255 LADs with 9 names each.
long LadSerial(int channel, int pad, int lad) {
    // Works like a number in base 255, so pad and lad must stay within 1 to 255 or two LADs share
    // a serial. Channel 2, pad 1, lad 3 gives (1 * 255 + 0) * 255 + 2 = 65027, hex fe03, and so
    // the LAD name Lfe030.
    return ((static_cast<long>(channel) - 1) * 255 + (pad - 1)) * 255 + (lad - 1);
}

std::string Name(char prefix, long serial, int alias) {
    // The alias takes a single digit, so alias 11 would get the same name as alias 1.
    char text[16];
    std::snprintf(text, sizeof text, "%c%lx%c", prefix, serial,
                  static_cast<char>('0' + alias % 10));
    return text;
}

}  // namespace

std::string GeneratedLadName(int channel, int pad, int lad) {
    return Name('L', LadSerial(channel, pad, lad), 0);
}

std::string GeneratedAliasName(int channel, int pad, int lad, int alias) {
    return Name('A', LadSerial(channel, pad, lad), alias);
}

std::string GenerateChannelConfig(const ConfigShape &shape) {
    std::string text;
    // An estimate that saves reallocations; the string still grows if it falls short. The cast
    // comes first so that the product is computed in size_t rather than int.
    text.reserve(static_cast<size_t>(shape.channels) * shape.padsPerChannel * shape.ladsPerPad *
                     (80 + 24 * shape.namesPerLad) +
                 256);
    text += "[CONFIG]\nPropagErrABMAT=0\nNbCanaux=" + std::to_string(shape.channels) + "\n\n";
    text += "[Protocole" + std::to_string(shape.protocol) + "]\nNomLib=" + shape.protocolLibrary +
            "\n\n";
    for (int i = 1; i <= shape.channels; ++i) {
        std::string channel = "Canal" + std::to_string(i);
        text += "[" + channel + "]\nTcanal=" + std::to_string(i) + "\nIndex=" + std::to_string(i) +
                "\nTconnexion=1\nProtocole=" + std::to_string(shape.protocol) +
                "\nNbPAD=" + std::to_string(shape.padsPerChannel) + "\n\n";
        for (int j = 1; j <= shape.padsPerChannel; ++j) {
            std::string pad = channel + ".PAD" + std::to_string(j);
            // Section names count from 1, but the PAD and LAD values written inside them count
            // from 0.
            text += "[" + pad + "]\nPAD=" + std::to_string(j - 1) +
                    "\nNbLAD=" + std::to_string(shape.ladsPerPad) + "\n\n";
            for (int k = 1; k <= shape.ladsPerPad; ++k) {
                text += "[" + pad + ".LAD" + std::to_string(k) + "]\nLAD=" + std::to_string(k - 1) +
                        "\nNomLAD=" + GeneratedLadName(i, j, k) +
                        "\nNbAlias=" + std::to_string(shape.namesPerLad - 1) + "\n";
                // Starts at 1 because NomLAD is the first name, which matches the NbAlias written
                // above: one name per LAD gives NbAlias=0 and no alias lines.
                for (int a = 1; a < shape.namesPerLad; ++a) {
                    text += "NomAlias" + std::to_string(a) + "=" + GeneratedAliasName(i, j, k, a) +
                            "\n";
                }
                text += "\n";
            }
        }
    }
    return text;
}

size_t ConfigNodeCount(const ConfigShape &shape) {
    // One node for the LAD and one for each name. With 2 channels, 3 PADs, 4 LADs and 2 names this
    // gives 3 per LAD, 13 per PAD, 40 per channel and 80 in total.
    size_t perLad = 1 + static_cast<size_t>(shape.namesPerLad);
    size_t perPad = 1 + static_cast<size_t>(shape.ladsPerPad) * perLad;
    size_t perChannel = 1 + static_cast<size_t>(shape.padsPerChannel) * perPad;
    return static_cast<size_t>(shape.channels) * perChannel;
}

}  // namespace ormix_test
