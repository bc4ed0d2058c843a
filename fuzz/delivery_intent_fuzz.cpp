// A delivery's intent record, as a later delivery reads what an earlier one left in a public
// folder (or what anybody put there under such a name): whatever the bytes, the reading
// names only plain entries of the folder, and an intent read back writes the same text.
#include "fuzzsupport.h"
#include "run/deliveryintent.h"

using namespace qv;

namespace {

bool plain(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\n') == std::string::npos && name.find('\t') == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto intent = run::ParseIntent(fuzz::Bytes(data, size));
    if (!intent)
        return 0;
    for (const auto& r : intent->retirements)
        fuzz::Check(plain(r.name) && plain(r.retired), "a retirement names a plain entry", r.name);
    for (const auto& p : intent->publications)
        fuzz::Check(plain(p.temporary) && plain(p.name), "a publication names a plain entry",
                    p.name);
    const std::string text = run::IntentText(*intent);
    const auto again = run::ParseIntent(text);
    fuzz::Check(again && run::IntentText(*again) == text, "an intent reads back as written", text);
    return 0;
}
