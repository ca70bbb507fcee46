/*
 * Folds, strips, measures and clips strings with no shared state, so calls may come in any order.
 * Counting walks UTF-16 units and takes a high surrogate followed by a low one as one character;
 * an unpaired surrogate counts as one too. The shortening function settles a cut position in the
 * chosen measure, then drops trailing blanks if asked and appends the ellipsis.
 */
#include "modules/text_util.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace text_util {

QString casefold(const QString& s)
{
    // Full folding maps nothing in ASCII to anything but ASCII and changes only A-Z there; most
    // record text is ASCII and is folded without ICU's copies.
    const char16_t* chars = reinterpret_cast<const char16_t*>(s.utf16());
    const qsizetype n = s.size();
    // Holds n while no capital is found, the index of the first one after that, or -1 once a
    // non-ASCII unit calls for ICU. The scan goes on past a capital because such a unit may still
    // follow.
    qsizetype first_upper = n;
    for (qsizetype i = 0; i < n; ++i) {
        if (chars[i] >= 0x80) {
            first_upper = -1;
            break;
        }
        if (first_upper == n && chars[i] >= u'A' && chars[i] <= u'Z') first_upper = i;
    }
    if (first_upper == n) return s.isNull() ? QStringLiteral("") : s;
    if (first_upper >= 0) {
        QString out = s;
        char16_t* o = reinterpret_cast<char16_t*>(out.data());
        for (qsizetype i = first_upper; i < n; ++i)
            if (o[i] >= u'A' && o[i] <= u'Z') o[i] = char16_t(o[i] + (u'a' - u'A'));
        return out;
    }
    icu::UnicodeString u(reinterpret_cast<const UChar*>(s.utf16()), int32_t(s.size()));
    u.foldCase(U_FOLD_CASE_DEFAULT);
    // The folded length can differ from that of `s` ("ß" becomes "ss"), so it is taken from `u`;
    // QString copies the buffer before `u` goes.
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

QString shorten(const QString& text, qsizetype max_len, qsizetype keep, TrailingBlanks trailing, Measure measure)
{
    // A text has at least as many UTF-16 units as characters, so a short one needs no count.
    if (text.size() <= max_len) return text;
    qsizetype cut = 0;
    if (measure == Measure::Utf16Units) {
        if (max_len <= 0) return {};
        cut = std::clamp<qsizetype>(keep, 0, text.size());
        // With "ab😀c" and a keep of 3 the cut falls inside the pair and moves back to 2, giving
        // "ab…".
        if (cut > 0 && text[cut - 1].isHighSurrogate()) --cut;
    } else {
        // Counts no further than one character past the limit: a cell's text may be a chapter.
        const qsizetype n = text.size();
        auto next = [&text, n](qsizetype i) {
            return i + ((text[i].isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) ? 2 : 1);
        };
        const qsizetype upto = std::clamp<qsizetype>(keep, 0, max_len + 1);
        qsizetype i = 0;
        qsizetype count = 0;
        for (; i < n && count < upto; ++count) i = next(i);
        cut = i;
        // Goes on from the cut only to learn whether the text exceeds the limit: three emoji are 6
        // units but pass a max_len of 5 unchanged.
        for (; i < n && count <= max_len; ++count) i = next(i);
        if (count <= max_len) return text;
        if (max_len <= 0) return {};
        // The first walk stopped at max_len + 1 characters, short of this larger `keep`.
        if (keep > upto) cut = left_chars(text, keep).size();
    }
    qsizetype end = cut;
    if (trailing == TrailingBlanks::Remove)
        while (end > 0 && text[end - 1].isSpace()) --end;
    QString out;
    out.reserve(end + 1);
    out.append(text.constData(), end);
    out.append(QChar(0x2026));
    return out;
}


}  // namespace text_util
