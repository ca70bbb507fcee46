/*
 * Turns text into the ids of a BERT-style WordPiece vocabulary. Loading builds two lookup maps,
 * one for pieces that start a word and one for pieces that continue it, where an id is the token's
 * position in the list. Tokenizing first cuts special tokens out of the raw text, then sends the
 * stretches between them through normalizing, splitting into words and greedy matching, all
 * appending to one id list. Encoding trims that list and frames it. The work is done on UTF-32, so
 * lengths and offsets count code points, not UTF-16 units.
 */
#include "modules/wordpiece_tokenizer.h"

#include <QtCore/QFile>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace wordpiece_tokenizer {

namespace {

bool is_whitespace(char32_t c)
{
    if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r') return true;
    // Vertical tab and form feed are blanks here, but is_control() also claims them, so with
    // clean_text on they are dropped before this test is reached.
    if (c < 0x80) return c == 0x0b || c == 0x0c;
    return u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE);
}

// The reference tokenizer classifies characters by the tables of Unicode 8.0: anything assigned
// later counts as unassigned (kept as it is, neither control, mark nor punctuation), and the few
// characters whose category changed since then keep their old one.
UCharCategory category(char32_t c)
{
    switch (c) {
        case 0x166D:
            return U_OTHER_PUNCTUATION;  // So since Unicode 12
        case 0x1734:
            return U_NON_SPACING_MARK;  // Mc since Unicode 14
        case 0x1885:
        case 0x1886:
            return U_OTHER_LETTER;  // Mn since Unicode 9
        case 0xA9BD:
            return U_COMBINING_SPACING_MARK;  // Mn since Unicode 12
        case 0x111C9:
            return U_OTHER_PUNCTUATION;  // Mn since Unicode 11
        default:
            break;
    }
    // Must come after the exceptions above: those characters are old enough to pass the age test,
    // but ICU would report their newer category. A character introduced in Unicode 9.0 has age[0]
    // == 9 and becomes unassigned.
    UVersionInfo age;
    u_charAge(UChar32(c), age);
    if (age[0] > 8) return U_UNASSIGNED;
    return UCharCategory(u_charType(UChar32(c)));
}

// Control and format characters are dropped; tab and line breaks count as blanks.
bool is_control(char32_t c)
{
    if (c == U'\t' || c == U'\n' || c == U'\r') return false;
    if (c < 0x80) return c < 0x20 || c == 0x7f;
    switch (category(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE:
            return true;
        default:
            return false;
    }
}

bool is_punctuation(char32_t c)
{
    // In ASCII, symbols such as $, +, < and ~ count as punctuation although Unicode files them as
    // symbols. Beyond ASCII only the punctuation categories count, so the euro sign stays inside
    // its word.
    if (c < 0x80) return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
    switch (category(c)) {
        case U_CONNECTOR_PUNCTUATION:
        case U_DASH_PUNCTUATION:
        case U_START_PUNCTUATION:
        case U_END_PUNCTUATION:
        case U_INITIAL_PUNCTUATION:
        case U_FINAL_PUNCTUATION:
        case U_OTHER_PUNCTUATION:
            return true;
        default:
            return false;
    }
}

// The CJK ideograph blocks that BERT splits into single-character words.
bool is_chinese_char(char32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Decodes UTF-16 by hand so that each element is one code point; vocabulary tokens and input text
// both pass through here and therefore compare alike.
std::u32string to_u32(const QString& s)
{
    std::u32string out;
    out.reserve(std::size_t(s.size()));
    const char16_t* p = reinterpret_cast<const char16_t*>(s.utf16());
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = p[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. The extra step of i skips the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(p[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // a lone surrogate is not a character
        }
        out.push_back(c);
    }
    return out;
}

std::u32string utf8_to_u32(const std::string& s)
{
    return to_u32(QString::fromUtf8(s.data(), qsizetype(s.size())));
}

}  // namespace

// Applies the steps in a fixed order: cleaning and spacing, then accents, then lower case. The
// result can be longer or shorter than the input, so offsets into it do not map back to the
// original text.
std::u32string _normalize(std::u32string_view text, const Options& options)
{
    std::u32string out;
    out.reserve(text.size() + 8);
    bool ascii = true;
    for (char32_t c : text) {
        if (options.clean_text) {
            // The replacement character goes too, so a lone surrogate turned into U+FFFD by
            // to_u32() disappears here. This test precedes the blank test, hence a control
            // character that is also white space is removed and does not separate words.
            if (c == 0 || c == 0xFFFD || is_control(c)) continue;
            if (is_whitespace(c)) c = U' ';
        }
        // The added blanks make each ideograph a word of its own. Doubled blanks between
        // neighbours do no harm, since _pre_tokenize() yields no empty words.
        if (options.handle_chinese_chars && is_chinese_char(c)) {
            out.push_back(U' ');
            out.push_back(c);
            out.push_back(U' ');
        } else {
            out.push_back(c);
        }
        // Looks at c after cleaning: a no-break space has already become a plain blank and does
        // not force the slow path.
        ascii = ascii && c < 0x80;
    }
    if (ascii) {  // nothing to decompose, and lower case is plain ASCII
        if (options.lowercase)
            for (char32_t& c : out)
                if (c >= U'A' && c <= U'Z') c += 32;
        return out;
    }

    if (options.strip_accents) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        if (U_SUCCESS(status)) {
            // Decomposing separates a letter from its accents, so é becomes e plus U+0301 and only
            // the mark is filtered out below. The text is not composed again: Hangul syllables
            // stay split into their jamo.
            const icu::UnicodeString decomposed = nfd->normalize(
                icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(out.data()), int32_t(out.size())), status);
            if (U_SUCCESS(status)) {
                std::u32string stripped;
                stripped.reserve(std::size_t(decomposed.length()));
                for (int32_t i = 0; i < decomposed.length();) {
                    const UChar32 c = decomposed.char32At(i);
                    i = decomposed.moveIndex32(i, 1);
                    if (category(char32_t(c)) != U_NON_SPACING_MARK) stripped.push_back(char32_t(c));
                }
                out = std::move(stripped);
            }
        }
    }
    if (options.lowercase) {
        std::u32string lower;
        lower.reserve(out.size());
        for (char32_t c : out) {
            // Reached mainly with strip_accents off; otherwise decomposition has already reduced
            // U+0130 to a plain I.
            if (c == 0x130) {  // the one unconditional lower case of more than one character
                lower.push_back(U'i');
                lower.push_back(0x307);
            } else {
                lower.push_back(char32_t(u_tolower(UChar32(c))));
            }
        }
        out = std::move(lower);
    }
    return out;
}

// Splits at blanks, which are discarded, and at punctuation, where each mark becomes a word:
// "don't stop" gives don, ', t, stop. The views point into the caller's text, which must outlive
// them.
std::vector<std::u32string_view> _pre_tokenize(std::u32string_view text)
{
    std::vector<std::u32string_view> words;
    std::size_t start = 0;
    auto flush = [&](std::size_t end) {
        if (end > start) words.push_back(text.substr(start, end - start));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (is_whitespace(c)) {
            flush(i);
            start = i + 1;
        } else if (is_punctuation(c)) {
            flush(i);
            words.push_back(text.substr(i, 1));
            start = i + 1;
        }
    }
    flush(text.size());
    return words;
}

// Reads one token per line, the line's position counted from zero being its id. Blank lines are
// passed on as empty strings so that later ids do not shift; a final line break adds no entry.
// Errors from building the tables are rethrown with the path in front.
Tokenizer Tokenizer::from_vocab_file(const QString& path, Options options)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw VocabularyError(QStringLiteral("cannot read %1: %2").arg(path, f.errorString()).toStdString());
    std::vector<std::string> tokens;
    const QByteArray all = f.readAll();
    qsizetype pos = 0;
    while (pos < all.size()) {
        qsizetype nl = all.indexOf('\n', pos);
        if (nl < 0) nl = all.size();
        qsizetype end = nl;
        if (end > pos && all[end - 1] == '\r') --end;
        tokens.emplace_back(all.constData() + pos, std::size_t(end - pos));
        pos = nl + 1;
    }
    try {
        return from_tokens(tokens, std::move(options));
    } catch (const VocabularyError& e) {
        throw VocabularyError(QStringLiteral("%1: %2").arg(path, QString::fromUtf8(e.what())).toStdString());
    }
}

Tokenizer Tokenizer::from_tokens(const std::vector<std::string>& tokens, Options options)
{
    Tokenizer t;
    t.options_ = std::move(options);
    const std::u32string& prefix = t.options_.continuing_subword_prefix;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::u32string token = utf8_to_u32(tokens[i]);
        // Skipped without renumbering: i still advances, so the following tokens keep their
        // positions as ids.
        if (token.empty()) continue;
        const auto id = std::int32_t(i);
        // A token listed twice takes the id of its last line.
        t.word_start_.insert_or_assign(token, id);
        t.longest_start_ = std::max(t.longest_start_, token.size());
        // Continuation pieces are stored without their prefix, so with the prefix ## the token
        // ##ing is found by looking up ing. A token that is only the prefix is not a continuation.
        if (token.size() > prefix.size() && token.compare(0, prefix.size(), prefix) == 0) {
            t.continuation_.insert_or_assign(token.substr(prefix.size()), id);
            t.longest_continuation_ = std::max(t.longest_continuation_, token.size() - prefix.size());
        }
    }
    // Counts blank and repeated entries too, so it bounds the ids and may exceed the number of
    // distinct tokens.
    t.vocab_size_ = tokens.size();
    if (t.word_start_.empty()) throw VocabularyError("the vocabulary is empty");
    // Looks names up in word_start_, so it can run only once the loop above has filled it. The
    // unknown, start and separator tokens are mandatory; the padding and mask tokens below may be
    // absent.
    auto special = [&](const std::string& name) {
        const std::int32_t id = t.token_id(name);
        if (id < 0) throw VocabularyError("the vocabulary lacks the token " + name);
        return id;
    };
    t.unk_id_ = special(t.options_.unk_token);
    t.cls_id_ = special(t.options_.cls_token);
    t.sep_id_ = special(t.options_.sep_token);
    for (const std::string* name : {&t.options_.pad_token, &t.options_.unk_token, &t.options_.cls_token,
                                    &t.options_.sep_token, &t.options_.mask_token}) {
        const std::int32_t id = t.token_id(*name);
        if (id >= 0) t.special_.emplace_back(utf8_to_u32(*name), id);
    }
    // Longest first, so that matching at one position takes the longest special token.
    std::stable_sort(t.special_.begin(), t.special_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return t;
}

std::int32_t Tokenizer::token_id(const std::string& token) const
{
    auto it = word_start_.find(std::u32string_view(utf8_to_u32(token)));
    return it == word_start_.end() ? -1 : it->second;
}

// Takes the longest piece that fits at each position and never backtracks. With un, ##aff and
// ##able, unaffable is cut at 2, 5 and 9, giving three ids. An overlong word becomes the single
// unknown id without any lookup.
void Tokenizer::add_word_ids(std::u32string_view word, std::vector<std::int32_t>& out) const
{
    if (word.size() > std::size_t(options_.max_input_chars_per_word)) {
        out.push_back(unk_id_);
        return;
    }
    const std::size_t first = out.size();
    std::size_t start = 0;
    while (start < word.size()) {
        const Map& map = start == 0 ? word_start_ : continuation_;
        const std::size_t longest = start == 0 ? longest_start_ : longest_continuation_;
        // No piece is longer than the recorded maximum, so longer candidates are not tried. If
        // there are no continuation pieces, end equals start and the word falls through to
        // unknown.
        std::size_t end = std::min(word.size(), start + longest);
        std::int32_t found = -1;
        for (; end > start; --end) {
            auto it = map.find(word.substr(start, end - start));
            if (it != map.end()) {
                found = it->second;
                break;
            }
        }
        if (found < 0) {  // no piece fits here: the whole word is unknown
            // Removes only the pieces of this word; the ids of earlier words in the shared list
            // stay.
            out.resize(first);
            out.push_back(unk_id_);
            return;
        }
        out.push_back(found);
        start = end;
    }
}

void Tokenizer::add_piece_ids(std::u32string_view text, std::vector<std::int32_t>& out) const
{
    // Must be a named local, because the words below are views into it.
    const std::u32string normalized = _normalize(text, options_);
    for (std::u32string_view word : _pre_tokenize(normalized)) add_word_ids(word, out);
}

std::vector<std::int32_t> Tokenizer::tokenize(const QString& text) const
{
    const std::u32string raw = to_u32(text);
    const std::u32string_view view(raw);
    std::vector<std::int32_t> ids;
    ids.reserve(raw.size() / 3 + 4);
    // Special tokens written in the text stand for themselves; the pieces between them are
    // tokenized on their own.
    std::size_t segment = 0;
    for (std::size_t i = 0; i < view.size(); ++i) {
        // Tried on the raw text, before lower-casing, so matching is case-sensitive. Only a
        // position holding [ is considered; a special token configured to begin otherwise is
        // tokenized as ordinary text.
        if (view[i] != U'[') continue;
        for (const auto& [token, id] : special_) {
            if (view.compare(i, token.size(), token) == 0) {
                add_piece_ids(view.substr(segment, i - segment), ids);
                ids.push_back(id);
                // Lands on the token's last character, and the loop's own step moves past it. In
                // "a [SEP] b" the match at 2 sets i to 6 and segment to 7. Blank tokens never
                // enter special_, so the subtraction cannot wrap.
                i += token.size() - 1;
                segment = i + 1;
                break;
            }
        }
    }
    add_piece_ids(view.substr(segment), ids);
    return ids;
}

// Cuts the pieces before framing them, so the end marker survives truncation: max_length 8 leaves
// room for 6 pieces. Below 2 the room is 0 and the result still holds both markers. Nothing is
// padded, hence a mask of ones.
Encoding Tokenizer::encode(const QString& text, int max_length) const
{
    std::vector<std::int32_t> pieces = tokenize(text);
    const std::size_t room = std::size_t(std::max(0, max_length - 2));
    if (pieces.size() > room) pieces.resize(room);
    Encoding e;
    e.ids.reserve(pieces.size() + 2);
    e.ids.push_back(cls_id_);
    e.ids.insert(e.ids.end(), pieces.begin(), pieces.end());
    e.ids.push_back(sep_id_);
    e.attention_mask.assign(e.ids.size(), 1);
    return e;
}

}  // namespace wordpiece_tokenizer
