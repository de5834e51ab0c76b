#pragma once

#include <array>
#include <cstddef>

#include "text/CodePage.h"
#include "text/Text.h"

namespace qubrelo {

// The four audio files of a sound, in this fixed order.
enum class Slot { Source = 0, Kbps32 = 1, Kbps64 = 2, Kbps128 = 3 };

inline constexpr std::array<Slot, 4> kAllSlots{Slot::Source, Slot::Kbps32, Slot::Kbps64,
                                               Slot::Kbps128};

// Four texts, one per slot; always replaced as a whole.
struct BitrateSlots {
    std::array<Text, 4> texts;

    Text& operator[](Slot slot) { return texts[static_cast<std::size_t>(slot)]; }
    const Text& operator[](Slot slot) const { return texts[static_cast<std::size_t>(slot)]; }
    bool operator==(const BitrateSlots&) const = default;
};

// What a lookup stores for a slot whose file the site has, and for one it lacks.
inline Text AvailableMark() { return Utf8ToText("真"); }
inline Text UnavailableMark() { return Utf8ToText("假"); }

// The current sound: per slot "真" or "假", and the file's full address.
struct SoundRecord {
    BitrateSlots availability;
    BitrateSlots urls;
    bool operator==(const SoundRecord&) const = default;
};

}  // namespace qubrelo
