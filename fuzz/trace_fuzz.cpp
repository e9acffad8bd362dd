// Fuzz target for the trace file decoder of the ormix tool. The input is the
// file. The decoder must never read past it, must report a fault inside it
// (or at its end), and what it decodes must be exactly the file's bytes:
// the entries it returns are written back here with the library's own
// record layouts, and the result must equal the input up to the entry at
// fault (the whole input when there is none). Both renderings run too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "trace/trace_decoder.h"
#include "tree/records.h"

namespace {

using namespace ormix_tool;

template <typename Record>
void Put(std::string *out, char marker, const Record &record) {
    out->push_back(marker);
    out->append(reinterpret_cast<const char *>(&record), sizeof record);
}

void Text(char *area, size_t size, const std::string &text) {
    if (text.size() >= size) std::abort();  // the decoder keeps the terminator inside
    std::memcpy(area, text.data(), text.size());
}

std::string Encode(const DecodedTrace &trace) {
    std::string out;
    for (const ApplicationEntry &a : trace.applications) {
        ormix::ApplicationRecord r{};
        Text(r.name, sizeof r.name, a.name);
        r.exclusivity = a.exclusivity;
        Put(&out, '$', r);
        for (const SessionEntry &s : a.sessions) {
            ormix::SessionRecord q{};
            q.sessionNumber = s.sessionNumber;
            Text(q.resourceName, sizeof q.resourceName, s.resourceName);
            q.context = s.context;
            q.contextSize = s.contextSize;
            q.exclusivity = s.exclusivity;
            Put(&out, '#', q);
        }
    }
    for (const ChannelEntry &c : trace.channels) {
        ormix::ChannelRecord r{};
        r.Tcanal = c.Tcanal;
        Text(r.Index, sizeof r.Index, c.Index);
        r.Tconnexion = c.Tconnexion;
        r.Protocole = c.Protocole;
        r.exclusivity = c.exclusivity;
        r.unavailable = c.unavailable;
        r.sessionCount = c.sessionCount;
        r.characteristicsLength = c.characteristicsLength;
        std::memcpy(r.characteristics, c.characteristics.data(), sizeof r.characteristics);
        Put(&out, '-', r);
        for (const PadEntry &p : c.pads) {
            ormix::PadRecord q{};
            q.PAD = p.PAD;
            q.exclusivity = p.exclusivity;
            Put(&out, '%', q);
            for (const LadEntry &l : p.lads) {
                ormix::LadRecord s{};
                s.LAD = l.LAD;
                s.exclusivity = l.exclusivity;
                s.context = l.context;
                s.contextSize = l.contextSize;
                s.exchangeState = l.exchangeState;
                Put(&out, '@', s);
                for (const NameEntry &n : l.names) {
                    ormix::NameRecord t{};
                    t.aliasIndex = n.aliasIndex;
                    Text(t.name, sizeof t.name, n.name);
                    Put(&out, '&', t);
                }
            }
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    DecodedTrace trace = DecodeTrace(data, size);
    std::string encoded = Encode(trace);
    if (trace.fault) {
        if (trace.fault->offset > size) std::abort();
        // The entries before the fault end at or before the faulty byte.
        if (encoded.size() > trace.fault->offset) std::abort();
    } else if (encoded.size() != size) {
        std::abort();
    }
    if (std::memcmp(encoded.data(), data, encoded.size()) != 0) std::abort();
    TraceAsText(trace, "fuzz.trc");
    TraceAsJson(trace, "fuzz.trc");
    return 0;
}
