/*
 * Maps a bitrate's availability mark to its spoken description. Any mark other than the available
 * and unavailable ones reads as not yet queried.
 */
#include "app/window/Descriptions.h"

#include "app/core/SoundRecord.h"
#include "text/CodePage.h"

namespace qubrelo {

Text ChoiceDescription(const Text& availabilityMark) {
    if (availabilityMark == AvailableMark()) {
        return Utf8ToText("该码率的文件存在，可以保存。");
    }
    if (availabilityMark == UnavailableMark()) {
        return Utf8ToText("该码率的文件不存在。");
    }
    return Utf8ToText("尚未查询该码率的文件。");
}

}  // namespace qubrelo
