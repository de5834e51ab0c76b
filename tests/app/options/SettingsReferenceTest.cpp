#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>
#include <algorithm>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "app/options/IniText.h"

using namespace qubrelo::options;

namespace {

// Keys that may name a setting: any other is refused as unknown, however it is read.
bool IsPlainKey(const std::string& key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// What QSettings, which read the settings file before, makes of text: each plain key with its
// value (a list joined by ','), or nothing when it reads a value that is neither.
struct ReferenceEntry {
    std::string key;
    std::string value;
    bool isList;
};

std::optional<std::vector<ReferenceEntry>> ReadByQSettings(const QString& path,
                                                           const std::string& text) {
    // QSettings keeps what it read of a file by its path: each text has a file of its own.
    QFile::remove(path);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.data(), static_cast<qint64>(text.size()));
    file.close();
    const QSettings settings(path, QSettings::IniFormat);
    std::vector<ReferenceEntry> entries;
    for (const QString& key : settings.allKeys()) {
        if (!IsPlainKey(key.toStdString())) {
            continue;
        }
        const QVariant value = settings.value(key);
        // A list with an item starting with '@' comes as a list of variants.
        if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList) {
            entries.push_back(
                {key.toStdString(), value.toStringList().join(u',').toStdString(), true});
        } else if (value.typeId() == QMetaType::QString) {
            entries.push_back({key.toStdString(), value.toString().toStdString(), false});
        } else {
            return std::nullopt;
        }
    }
    return entries;
}

// Every text our reader accepts reads as QSettings read it; the texts it refuses are those
// QSettings read in ways a user would not expect (an unknown escape dropped, a quote running on
// to later lines), so they are not compared.
void ExpectSameAsQSettings(const QString& path, const std::string& text) {
    const auto ours = ReadIniText(text);
    if (!std::holds_alternative<std::vector<IniEntry>>(ours)) {
        return;
    }
    const auto reference = ReadByQSettings(path, text);
    ASSERT_TRUE(reference.has_value()) << text;
    std::vector<IniEntry> read = std::get<std::vector<IniEntry>>(ours);
    std::erase_if(read, [](const IniEntry& entry) { return !IsPlainKey(entry.key); });
    std::sort(read.begin(), read.end(),
              [](const IniEntry& a, const IniEntry& b) { return a.key < b.key; });
    std::vector<ReferenceEntry> expected = *reference;
    std::sort(expected.begin(), expected.end(),
              [](const ReferenceEntry& a, const ReferenceEntry& b) { return a.key < b.key; });
    std::string shown = "[" + text + "]\nours:";
    for (const IniEntry& entry : read) {
        shown += " " + entry.key + "=<" + entry.value + ">";
    }
    shown += "\nQSettings:";
    for (const ReferenceEntry& entry : expected) {
        shown += " " + entry.key + "=<" + entry.value + ">";
    }
    ASSERT_EQ(read.size(), expected.size()) << shown;
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].key, expected[i].key) << shown;
        EXPECT_EQ(read[i].isList, expected[i].isList) << shown;
        // A list is refused as a setting's value, whatever its items.
        if (!read[i].isList) {
            EXPECT_EQ(read[i].value, expected[i].value) << shown;
        }
    }
}

TEST(SettingsReferenceTest, HandWrittenFilesReadAsQSettingsReadThem) {
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("qubrelo.conf"));
    const char* const texts[] = {
        "api-host=127.0.0.1:81\nproxy=\"http://u:p@127.0.0.1:3128\"\n",
        "; comment\n# comment\n\n  api-host =  127.0.0.1:81  ; note\n",
        // A byte-order mark, in octal: three digits at most, so the letters after it stay.
        "\357\273\277dir=/home/me/Music\r\nproxy=127.0.0.1:3\r\n",
        "[General]\nsite-domain=站.example\n[hosts]\napi-host=a\n",
        "a=\"x\\\"y\\\\z\\n\\t\"\nb=\\x4e2d\\101\nc=@@x\n",
        "a=1\nb=2\na=3\n",
        "a=1, 2\nb=\"x\",y\nc=\"a,b\"\n",
        "a=x\\\n  y\nb=2\n",
        "a=x\"b\"c\nb= \" x \" \nc=x # y\n",
    };
    int number = 0;
    for (const char* text : texts) {
        ExpectSameAsQSettings(path + QString::number(++number), text);
    }
}

// Lines of the kinds a file holds, their values made of the characters the syntax gives a
// meaning to, at random (with a fixed seed).
TEST(SettingsReferenceTest, RandomTextsReadAsQSettingsReadThem) {
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("qubrelo.conf"));
    const std::vector<std::string> starts = {"a=",  "b =",       " x1\t= ", "a = ", "; c ",
                                             "# c", "[General]", "[g]",     "",     "b="};
    const std::vector<std::string> pieces = {"v",  "=",    "\"", "\\", ";",     "#",    ",",
                                             " ",  "\t",   "@",  "@@", "\\n",   "\\\"", "\\x41",
                                             "站", "\\\n", "[",  "]",  "\\101", "\\t"};
    std::mt19937 random(20261213);
    const auto pick = [&random](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    int compared = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (int line = std::uniform_int_distribution<int>(1, 4)(random); line > 0; --line) {
            text += pick(starts);
            for (int count = std::uniform_int_distribution<int>(0, 6)(random); count > 0; --count) {
                text += pick(pieces);
            }
            text += pick({"\n", "\r\n"});
        }
        compared += std::holds_alternative<std::vector<IniEntry>>(ReadIniText(text)) ? 1 : 0;
        ExpectSameAsQSettings(path + QString::number(round), text);
        if (HasFailure()) {
            return;
        }
    }
    // Enough of the texts must be ones the reader accepts, or little is compared.
    EXPECT_GT(compared, 500);
}

}  // namespace
