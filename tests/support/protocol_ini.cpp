/*
 * Builds the INI text in one pass: the channel count, three nested sections per channel, the
 * protocol sections, then the extra text. The second channel, for example, yields [Canal2],
 * [Canal2.PAD1] and [Canal2.PAD1.LAD1].
 */
#include "protocol_ini.h"

namespace ormix_test {

std::string ProtocolIni(const std::vector<IniChannel> &channels,
                        const std::vector<IniProtocol> &protocols, const std::string &extra) {
    std::string ini =
        "[CONFIG]\nPropagErrABMAT=0\nNbCanaux=" + std::to_string(channels.size()) + "\n";
    for (size_t i = 0; i < channels.size(); ++i) {
        const IniChannel &c = channels[i];
        std::string section = "Canal" + std::to_string(i + 1);
        ini += "[" + section + "]\nTcanal=" + std::to_string(c.tcanal) + "\nIndex=" + c.index +
               "\nProtocole=" + std::to_string(c.protocol) + "\nNbPAD=1\n";
        // Tests presence, not content: an optional holding an empty string still writes the key
        // with nothing after it.
        if (c.characteristics) ini += "Caracteristiques=" + *c.characteristics + "\n";
        ini += "[" + section + ".PAD1]\nPAD=1\nNbLAD=1\n";
        ini += "[" + section + ".PAD1.LAD1]\nLAD=1\nNomLAD=" + c.ladName + "\n";
    }
    for (const IniProtocol &p : protocols) {
        ini += "[Protocole" + std::to_string(p.number) + "]\n";
        if (p.nomLib) ini += "NomLib=" + *p.nomLib + "\n";
    }
    return ini + extra;
}

}  // namespace ormix_test
