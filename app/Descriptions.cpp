/*
 * Turns a bitrate slot's availability mark into the sentence read out as its radio button's
 * accessible description.
 */
#include "app/Descriptions.h"

#include "text/CodePage.h"

namespace qubrelo {

Text ChoiceDescription(const Text& availabilityMark) {
    if (availabilityMark == Utf8ToText("真")) {
        return Utf8ToText("该码率的文件存在，可以保存。");
    }
    if (availabilityMark == Utf8ToText("假")) {
        return Utf8ToText("该码率的文件不存在。");
    }
    // Any other mark, such as the initial "无", means not yet looked up.
    return Utf8ToText("尚未查询该码率的文件。");
}

}  // namespace qubrelo
