#include "modules/text_util.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace text_util {

QString casefold(const QString& s)
{
    icu::UnicodeString u(reinterpret_cast<const UChar*>(s.utf16()), int32_t(s.size()));
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return QString(reinterpret_cast<const QChar*>(u.getBuffer()), u.length());
}

QString strip_chars(const QString& s, QStringView chars)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && chars.contains(s[begin])) ++begin;
    while (end > begin && chars.contains(s[end - 1])) --end;
    return s.mid(begin, end - begin);
}

qsizetype char_length(QStringView s)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

QString left_chars(const QString& s, qsizetype n)
{
    if (n <= 0) return {};
    qsizetype i = 0;
    qsizetype count = 0;
    while (i < s.size() && count < n) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
        ++i;
        ++count;
    }
    return s.left(i);
}

}  // namespace text_util
