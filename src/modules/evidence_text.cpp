/*
 * Reduces text to forms that can be compared (stems for words, one spelling for each number) and
 * cuts PDF pages into sentences that still know their place on the page. words() is the centre: it
 * finds the spans, folds and stems them, and terms(), numbers(), missing_numbers(),
 * matched_spans() and page_sentences() build on it, so two texts match only because both went
 * through the same steps. page_sentences() rebuilds running text from a page's lines, passes it
 * through sentence_spans() and cut_long(), and maps the pieces back to page offsets. The word
 * lists and patterns are local statics built on first use; no other state outlives a call.
 */
#include "modules/evidence_text.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <algorithm>
#include <cstring>
#include <string>

namespace evidence_text {

namespace {

// ---- Porter's stemmer ------------------------------------------------------------------------
// M. F. Porter, "An algorithm for suffix stripping", Program 14 (1980), as its reference
// implementation runs it: b[0..k] is the word, j the end of the stem a rule looks at.
class Porter {
public:
    // Words of one or two letters come back unchanged. The steps run in a fixed order, since each
    // one matches endings that earlier ones leave: step1c turns a final y into i, and step2 looks
    // for "enci" and "ousli". Steps shorten the word by lowering k_ and may leave old letters
    // behind it, so the result is cut to k_ + 1 letters.
    std::string stem(std::string word)
    {
        b_ = std::move(word);
        k_ = int(b_.size()) - 1;
        if (k_ <= 1) return b_;
        step1ab();
        // step1ab can shrink a word to one letter: "ies" becomes "i" with k_ 0. step2 reads the
        // letter at k_ - 1, so it must not run then.
        if (k_ > 0) {
            step1c();
            step2();
            step3();
            step4();
            step5();
        }
        return b_.substr(0, std::size_t(k_ + 1));
    }

private:
    // A y is a consonant at the start of the word or after a vowel, and a vowel after a consonant:
    // consonant in "survey", vowel in "study".
    bool cons(int i) const
    {
        switch (b_[std::size_t(i)]) {
            case 'a':
            case 'e':
            case 'i':
            case 'o':
            case 'u':
                return false;
            case 'y':
                return i == 0 ? true : !cons(i - 1);
            default:
                return true;
        }
    }
    // The number of vowel-consonant sequences in b[0..j].
    int m() const
    {
        // Skips the leading consonants, then counts one each time a run of vowels gives way to a
        // consonant. With j_ on the last letter, "survey" gives 2: "u" then "rv", "e" then "y". An
        // empty stem (j_ is -1) gives 0.
        int n = 0;
        int i = 0;
        for (;;) {
            if (i > j_) return n;
            if (!cons(i)) break;
            ++i;
        }
        ++i;
        for (;;) {
            for (;;) {
                if (i > j_) return n;
                if (cons(i)) break;
                ++i;
            }
            ++i;
            ++n;
            for (;;) {
                if (i > j_) return n;
                if (!cons(i)) break;
                ++i;
            }
            ++i;
        }
    }
    bool vowel_in_stem() const
    {
        for (int i = 0; i <= j_; ++i)
            if (!cons(i)) return true;
        return false;
    }
    bool double_c(int i) const
    {
        if (i < 1 || b_[std::size_t(i)] != b_[std::size_t(i - 1)]) return false;
        return cons(i);
    }
    // True when a consonant, a vowel and a consonant end at i and the last is not w, x or y.
    // step1ab uses it to put back a lost e, and step5 to keep one.
    bool cvc(int i) const
    {
        if (i < 2 || !cons(i) || cons(i - 1) || !cons(i - 2)) return false;
        const char ch = b_[std::size_t(i)];
        return ch != 'w' && ch != 'x' && ch != 'y';
    }
    // A match also moves j_ to the letter before the suffix, and m(), vowel_in_stem(), set_to()
    // and r() work from that j_. A failed test leaves j_ as it was, so the order of tests matters
    // to whatever follows them.
    bool ends(const char* s)
    {
        const int length = int(std::strlen(s));
        if (length > k_ + 1) return false;
        if (b_.compare(std::size_t(k_ - length + 1), std::size_t(length), s) != 0) return false;
        j_ = k_ - length;
        return true;
    }
    // Replaces the letters between j_ and k_, the suffix just matched, and moves k_ to the new
    // end.
    void set_to(const char* s)
    {
        const int length = int(std::strlen(s));
        b_.replace(std::size_t(j_ + 1), std::size_t(k_ - j_), s);
        k_ = j_ + length;
    }
    // The replacement needs a vowel-consonant sequence in the stem. "rational" matches "ational"
    // with only "r" before it, so it stays whole, and the else-if chain does not go on to try
    // "tional".
    void r(const char* s)
    {
        if (m() > 0) set_to(s);
    }
    void step1ab()
    {
        if (b_[std::size_t(k_)] == 's') {
            // Plurals: "classes" becomes "class", "studies" becomes "studi", and a plain s goes
            // unless another s precedes it, so "class" keeps both.
            if (ends("sses"))
                k_ -= 2;
            else if (ends("ies"))
                set_to("i");
            else if (b_[std::size_t(k_ - 1)] != 's')
                --k_;
        }
        // "eed" is tested before "ed" so that "need", whose stem "n" is too short, is left alone
        // instead of losing its "ed". "agreed" becomes "agree".
        if (ends("eed")) {
            if (m() > 0) --k_;
        } else if ((ends("ed") || ends("ing")) && vowel_in_stem()) {
            // With the ending gone, the stem is repaired to meet its base form: "rated" leaves
            // "rat" and becomes "rate", "planned" leaves "plann" and becomes "plan", while a
            // double l, s or z stays for step5 to judge.
            k_ = j_;
            if (ends("at")) {
                set_to("ate");
            } else if (ends("bl")) {
                set_to("ble");
            } else if (ends("iz")) {
                set_to("ize");
            } else if (double_c(k_)) {
                --k_;
                const char ch = b_[std::size_t(k_)];
                if (ch == 'l' || ch == 's' || ch == 'z') ++k_;
            } else if (m() == 1 && cvc(k_)) {
                // The failed suffix tests have left j_ equal to k_, so nothing is replaced and the
                // e is appended: "filing" leaves "fil" and becomes "file".
                set_to("e");
            }
        }
    }
    void step1c()
    {
        // "study" becomes "studi" and so meets "studies"; "sky" has no vowel before its y and
        // keeps it.
        if (ends("y") && vowel_in_stem()) b_[std::size_t(k_)] = 'i';
    }
    void step2()
    {
        // Branches on the last letter but one, which all suffixes of a case share, so only a few
        // are compared. Within a case a longer suffix stands before a shorter one that it ends
        // with: "ization" before "ation". "relation" and "relational" both become "relate" here.
        switch (b_[std::size_t(k_ - 1)]) {
            case 'a':
                if (ends("ational")) r("ate");
                else if (ends("tional")) r("tion");
                break;
            case 'c':
                if (ends("enci")) r("ence");
                else if (ends("anci")) r("ance");
                break;
            case 'e':
                if (ends("izer")) r("ize");
                break;
            case 'l':
                if (ends("bli")) r("ble");
                else if (ends("alli")) r("al");
                else if (ends("entli")) r("ent");
                else if (ends("eli")) r("e");
                else if (ends("ousli")) r("ous");
                break;
            case 'o':
                if (ends("ization")) r("ize");
                else if (ends("ation")) r("ate");
                else if (ends("ator")) r("ate");
                break;
            case 's':
                if (ends("alism")) r("al");
                else if (ends("iveness")) r("ive");
                else if (ends("fulness")) r("ful");
                else if (ends("ousness")) r("ous");
                break;
            case 't':
                if (ends("aliti")) r("al");
                else if (ends("iviti")) r("ive");
                else if (ends("biliti")) r("ble");
                break;
            case 'g':
                if (ends("logi")) r("log");
                break;
            default:
                break;
        }
    }
    void step3()
    {
        switch (b_[std::size_t(k_)]) {
            case 'e':
                if (ends("icate")) r("ic");
                else if (ends("ative")) r("");
                else if (ends("alize")) r("al");
                break;
            case 'i':
                if (ends("iciti")) r("ic");
                break;
            case 'l':
                if (ends("ical")) r("ic");
                else if (ends("ful")) r("");
                break;
            case 's':
                if (ends("ness")) r("");
                break;
            default:
                break;
        }
    }
    void step4()
    {
        if (k_ < 1) return;
        bool found = false;
        // Only finds the suffix and leaves j_ before it; the cut comes below. Longer endings are
        // tried first because the first match fixes j_: "cement" matches "ement", its stem "c" is
        // too short, and "ment" and "ent" are not tried.
        switch (b_[std::size_t(k_ - 1)]) {
            case 'a':
                found = ends("al");
                break;
            case 'c':
                found = ends("ance") || ends("ence");
                break;
            case 'e':
                found = ends("er");
                break;
            case 'i':
                found = ends("ic");
                break;
            case 'l':
                found = ends("able") || ends("ible");
                break;
            case 'n':
                found = ends("ant") || ends("ement") || ends("ment") || ends("ent");
                break;
            case 'o':
                // "ion" counts only after s or t, so "adoption" can become "adopt".
                found = (ends("ion") && j_ >= 0 && (b_[std::size_t(j_)] == 's' || b_[std::size_t(j_)] == 't')) || ends("ou");
                break;
            case 's':
                found = ends("ism");
                break;
            case 't':
                found = ends("ate") || ends("iti");
                break;
            case 'u':
                found = ends("ous");
                break;
            case 'v':
                found = ends("ive");
                break;
            case 'z':
                found = ends("ize");
                break;
            default:
                break;
        }
        if (found && m() > 1) k_ = j_;
    }
    void step5()
    {
        // Makes m() measure the whole word. A final e goes when the count is above 1, or is 1
        // without a consonant-vowel-consonant before the e: "relate" becomes "relat", "rate" keeps
        // its e. The count for a double l still includes an e dropped just before; "controll"
        // becomes "control", "fall" stays.
        j_ = k_;
        if (b_[std::size_t(k_)] == 'e') {
            const int a = m();
            if (a > 1 || (a == 1 && !cvc(k_ - 1))) --k_;
        }
        if (b_[std::size_t(k_)] == 'l' && double_c(k_) && m() > 1) --k_;
    }

    // Letters after index k_ are leftovers of earlier cuts and are no part of the word.
    std::string b_;
    int k_ = 0;
    int j_ = 0;
};

// Entries are compared with folded words before stemming, so they must be lower-case, unaccented,
// full forms. "one" is listed here and is absent from number_words(), so it is not read as the
// value 1.
const QSet<QString>& stop_words()
{
    static const QSet<QString> words = [] {
        const char* const list[] = {
            "a", "about", "above", "across", "after", "again", "against", "all", "almost", "also", "although",
            "among", "amongst", "an", "and", "another", "any", "are", "as", "at", "be", "because", "been", "before",
            "being", "below", "between", "both", "but", "by", "can", "could", "did", "do", "does", "doing", "down",
            "during", "each", "either", "etc", "even", "ever", "every", "few", "for", "from", "further", "had", "has",
            "have", "having", "he", "her", "here", "hers", "herself", "him", "himself", "his", "how", "however", "i",
            "if", "in", "into", "is", "it", "its", "itself", "just", "may", "me", "might", "more", "most", "much",
            "must", "my", "myself", "neither", "no", "nor", "not", "of", "off", "often", "on", "once", "one", "only",
            "or", "other", "others", "otherwise", "our", "ours", "ourselves", "out", "over", "own", "per", "rather",
            "same", "shall", "she", "should", "since", "so", "some", "such", "than", "that", "the", "their",
            "theirs", "them", "themselves", "then", "there", "thereby", "therefore", "these", "they", "this",
            "those", "though", "through", "thus", "to", "too", "under", "until", "up", "upon", "us", "very", "via",
            "was", "we", "were", "what", "when", "where", "whereas", "whether", "which", "while", "who", "whom",
            "whose", "why", "will", "with", "within", "without", "would", "yet", "you", "your", "yours", "s", "t",
        };
        QSet<QString> out;
        for (const char* w : list) out.insert(QString::fromLatin1(w));
        return out;
    }();
    return words;
}

const QHash<QString, QString>& number_words()
{
    static const QHash<QString, QString> words = [] {
        const char* const names[] = {"two",     "three",    "four",     "five",    "six",     "seven",   "eight",
                                     "nine",    "ten",      "eleven",   "twelve",  "thirteen", "fourteen", "fifteen",
                                     "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};
        QHash<QString, QString> out;
        // The values come from the order of the names, so a name inserted or moved shifts all that
        // follow it.
        int value = 2;
        for (const char* n : names) out.insert(QString::fromLatin1(n), QString::number(value++));
        const char* const tens[] = {"thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
        value = 30;
        for (const char* n : tens) {
            out.insert(QString::fromLatin1(n), QString::number(value));
            value += 10;
        }
        return out;
    }();
    return words;
}

bool is_digit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// "1,344" -> "1344", "0.450" -> "0.45", ".5" -> "0.5", "007" -> "7".
QString number_value(QString raw)
{
    // Commas go first. Trailing zeros are cut only when there is a point, so "450" stays as it is
    // while "5.0" becomes "5". The last loop stops before the final digit and before a point, so
    // "000" gives "0" and "00.5" gives "0.5".
    raw.remove(u',');
    if (raw.startsWith(u'.')) raw.prepend(u'0');
    if (raw.contains(u'.')) {
        while (raw.endsWith(u'0')) raw.chop(1);
        if (raw.endsWith(u'.')) raw.chop(1);
    }
    qsizetype lead = 0;
    while (lead + 1 < raw.size() && raw[lead] == u'0' && raw[lead + 1] != u'.') ++lead;
    return raw.mid(lead);
}

qsizetype digits_from(const QString& text, qsizetype i)
{
    while (i < text.size() && is_digit(text[i])) ++i;
    return i;
}

// Marks count as part of a word, so a letter followed by a separate combining accent does not
// split it.
bool word_char(QChar c)
{
    return c.isLetterOrNumber() || c.isMark();
}

// Abbreviations after which a full stop ends no sentence.
const QSet<QString>& abbreviations()
{
    // Written in lower case without the closing full stop, as after_abbreviation() looks them up;
    // stops inside, as in "e.g", stay.
    static const QSet<QString> set = [] {
        const char* const list[] = {"e.g", "i.e", "al", "fig", "figs", "eq", "eqs", "no", "nos", "vol", "vols",
                                    "pp", "p", "vs", "cf", "dr", "prof", "mr", "mrs", "ms", "st", "inc", "ltd",
                                    "co", "jr", "sr", "approx", "ca", "resp", "sect", "ch", "ed", "eds", "viz",
                                    "n.b", "et", "c.f", "e.g.,", "i.e.,", "ref", "refs", "tab"};
        QSet<QString> out;
        for (const char* a : list) out.insert(QString::fromLatin1(a));
        return out;
    }();
    return set;
}

bool is_closing(QChar c)
{
    return c == u')' || c == u']' || c == u'"' || c == u'\'' || c == u'\u2019' || c == u'\u201D';
}

bool opens_sentence(QChar c)
{
    return c.isUpper() || is_digit(c) || c == u'(' || c == u'[' || c == u'"' || c == u'\u201C' || c == u'\u2018' ||
           c == u'\'';
}

// True when the full stop at `dot` closes an abbreviation or an initial.
bool after_abbreviation(const QString& text, qsizetype dot)
{
    // Takes the token back to a space or an opening bracket, so "(cf." is looked up as "cf". A
    // stop with nothing before it closes no abbreviation.
    qsizetype start = dot;
    while (start > 0 && !text[start - 1].isSpace() && text[start - 1] != u'(' && text[start - 1] != u'[') --start;
    const QString token = text.mid(start, dot - start);
    if (token.isEmpty()) return false;
    if (token.size() == 1 && token[0].isUpper()) return true;  // an initial: "J. Smith"
    return abbreviations().contains(token.toLower());
}

// Counts runs of characters between spaces, so "self-efficacy" is one word here, although words()
// makes two of it.
int count_words(const QString& text, Span span)
{
    int n = 0;
    bool in_word = false;
    for (qsizetype i = span.start; i < span.end(); ++i) {
        const bool w = !text[i].isSpace();
        if (w && !in_word) ++n;
        in_word = w;
    }
    return n;
}

// Cuts a span of more than MAX_SENTENCE_WORDS words into near-equal pieces at spaces.
QList<Span> cut_long(const QString& text, Span span)
{
    const int n = count_words(text, span);
    if (n <= MAX_SENTENCE_WORDS) return {span};
    // Both divisions round up. A span of 100 words over the limit gives 139 / 40 = 3 pieces and
    // 102 / 3 = 34 words a piece, so the cuts leave 34, 34 and 32 words.
    const int pieces = (n + 39) / 40;
    const int per_piece = (n + pieces - 1) / pieces;
    QList<Span> out;
    qsizetype piece_start = span.start;
    int in_piece = 0;
    bool in_word = false;
    for (qsizetype i = span.start; i < span.end(); ++i) {
        const bool w = !text[i].isSpace();
        if (w && !in_word) {
            // The cut waits for the first word of the next piece, so a piece starts on a word, and
            // the spaces before the cut belong to neither piece.
            if (in_piece == per_piece) {
                qsizetype end = i;
                while (end > piece_start && text[end - 1].isSpace()) --end;
                out.append({piece_start, end - piece_start});
                piece_start = i;
                in_piece = 0;
            }
            ++in_piece;
        }
        in_word = w;
    }
    out.append({piece_start, span.end() - piece_start});
    return out;
}

// A line that stands alone: a page number, "Page 3 of 12".
bool is_page_number_line(const QString& trimmed)
{
    // The whole line must match, so "12" and "Page 3 of 12" do but "12 participants" does not. A
    // matching line enters no sentence.
    static const QRegularExpression page_number(QStringLiteral(R"(^(page\s+)?\d{1,4}(\s+(of|/)\s+\d{1,4})?$)"),
                                                QRegularExpression::CaseInsensitiveOption);
    return page_number.match(trimmed).hasMatch();
}

bool ends_sentence_or_clause(const QString& trimmed)
{
    // The line must not be empty; page_sentences() has dealt with empty lines before it asks.
    const QChar last = trimmed.back();
    return last == u'.' || last == u'?' || last == u'!' || last == u':' || last == u';' || last == u',' ||
           last == u'-' || last == u'\u2013' || last == u'(' || is_closing(last);
}

// Trimming takes characters from the ends only, so text[i] stands at offset + i in the page.
struct Line {
    QString text;  // trimmed
    qsizetype offset = 0;  // of its first character in the page
};

}  // namespace

QString _fold(const QString& word)
{
    // Plain ASCII words return early. Others are decomposed for compatibility and lose their
    // marks: an accented e becomes e, and the single-character ligature "fi" becomes two letters.
    // The result can differ in length from the input, so spans must refer to the original text.
    QString lower = word.toLower();
    bool plain = true;
    for (const QChar c : lower)
        if (c.unicode() > 0x7f) {
            plain = false;
            break;
        }
    if (plain) return lower;
    const QString decomposed = lower.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (!c.isMark()) out.append(c);
    return out;
}

bool _is_stop_word(const QString& folded)
{
    return stop_words().contains(folded);
}

QString _stem(const QString& folded)
{
    // Only words made of a to z are stemmed; a word with a digit or a letter of another script is
    // its own term. The input must already be folded, since an upper-case letter also stops
    // stemming.
    for (const QChar c : folded)
        if (c < u'a' || c > u'z') return folded;
    std::string w = folded.toStdString();
    // British spellings meet their American twins: organisation, behaviour.
    const auto ends_with = [&w](const char* s) {
        // Demands at least three letters before the ending, which leaves short words such as
        // "rise" and "four" alone.
        const std::size_t n = std::strlen(s);
        return w.size() > n + 2 && w.compare(w.size() - n, n, s) == 0;
    };
    for (const char* s : {"isationally", "isational", "isations", "isation", "isers", "iser", "ising", "ised", "ises", "ise"}) {
        if (ends_with(s)) {
            // The second letter of each listed ending is its s. In "organisation" the ending
            // starts at index 5, so index 6 turns to z, and the stemmer then brings "organization"
            // down to "organ".
            w[w.size() - std::strlen(s) + 1] = 'z';
            break;
        }
    }
    if (ends_with("ours") || ends_with("our")) {
        const std::size_t at = w.rfind("our");
        // Drops the u: "behaviour" has "our" at index 6, so the letter at 7 goes, leaving
        // "behavior".
        if (at != std::string::npos && at >= 3) w.erase(at + 1, 1);
    }
    return QString::fromStdString(Porter().stem(std::move(w)));
}

QList<Word> words(const QString& text)
{
    QList<Word> out;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        // A stop opens a number only when no word character precedes it: "p<.05" yields ".05", but
        // in "p.5" the stop is skipped and the 5 stands alone.
        const bool dot_number = c == u'.' && i + 1 < n && is_digit(text[i + 1]) && (i == 0 || !word_char(text[i - 1]));
        if (!word_char(c) && !dot_number) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        if (is_digit(c) || dot_number) {
            qsizetype j = dot_number ? digits_from(text, i + 1) : digits_from(text, i);
            if (!dot_number) {
                // Thousands groups, then one decimal part.
                while (j + 3 < n && text[j] == u',' && is_digit(text[j + 1]) && is_digit(text[j + 2]) &&
                       is_digit(text[j + 3]) && (j + 4 >= n || !is_digit(text[j + 4])))
                    j += 4;
                // In "1,344.50" the comma group takes j from 1 to 5 and the decimal part takes it
                // to 8, giving the term "1344.5". A comma counts only before exactly three digits,
                // so "1,2,3" stays three numbers.
                if (j + 1 < n && text[j] == u'.' && is_digit(text[j + 1])) j = digits_from(text, j + 1);
            }
            // A number must not run straight into a letter: "30%" holds the number 30, while "30s"
            // is read on as one word, from its first digit.
            if (j >= n || !word_char(text[j])) {
                Word w;
                w.span = {start, j - start};
                w.term = number_value(text.mid(start, j - start));
                w.number = true;
                out.append(w);
                i = j;
                continue;
            }
            // "2nd", "3D": a word that starts with digits.
            i = j;
        }
        while (i < n && word_char(text[i])) ++i;
        Word w;
        w.span = {start, i - start};
        const QString folded = _fold(text.mid(start, i - start));
        // A word of one character is a stop word too, such as the "t" left of "don't", which
        // splits at the apostrophe. The test uses the folded word, because stemming could change
        // it out of recognition.
        w.stop = folded.size() < 2 || _is_stop_word(folded);
        w.term = _stem(folded);
        out.append(w);
    }
    return out;
}

QStringList terms(const QString& text)
{
    QStringList out;
    for (const Word& w : words(text))
        if (!w.stop) out.append(w.term);
    return out;
}

QList<Number> numbers(const QString& text)
{
    QList<Number> out;
    for (const Word& w : words(text)) {
        if (w.number) {
            out.append({w.term, w.span});
            continue;
        }
        // Number words are looked up by their folded form, not their term, since the stemmer turns
        // "fifty" into "fifti".
        const QString folded = _fold(text.mid(w.span.start, w.span.length));
        const auto it = number_words().constFind(folded);
        if (it != number_words().cend()) out.append({it.value(), w.span});
    }
    return out;
}

QStringList missing_numbers(const QString& statement, const QString& passage)
{
    // Compares by value, so "three" in the statement is met by "3" in the passage, and "1,344" by
    // "1344". The result gives the statement's own spelling, once for each missing value, in
    // order.
    QSet<QString> stated;
    for (const Number& n : numbers(passage)) stated.insert(n.value);
    QStringList out;
    QSet<QString> seen;
    for (const Number& n : numbers(statement)) {
        if (stated.contains(n.value) || seen.contains(n.value)) continue;
        seen.insert(n.value);
        out.append(statement.mid(n.span.start, n.span.length));
    }
    return out;
}

QList<Span> matched_spans(const QString& statement, const QString& passage)
{
    // Matches on stems, but the spans returned cover the passage's own wording.
    QSet<QString> wanted;
    for (const Word& w : words(statement))
        if (!w.stop) wanted.insert(w.term);
    QList<Span> out;
    for (const Word& w : words(passage)) {
        if (w.stop || !wanted.contains(w.term)) continue;
        if (!out.isEmpty()) {
            Span& last = out.last();
            bool only_gap = true;
            for (qsizetype i = last.end(); i < w.span.start; ++i)
                if (word_char(passage[i])) {
                    only_gap = false;
                    break;
                }
            // Neighbouring matches at most two characters apart become one span: "job" at 0 to 3
            // and "satisfaction" from 4 give a single span of length 16. A word in between keeps
            // them apart.
            if (only_gap && w.span.start - last.end() <= 2) {
                last.length = w.span.end() - last.start;
                continue;
            }
        }
        out.append(w.span);
    }
    return out;
}

QList<Span> sentence_spans(const QString& text)
{
    QList<Span> out;
    const qsizetype n = text.size();
    qsizetype start = 0;
    // Trims the piece, drops it if nothing is left, and starts the next one at the untrimmed end,
    // so no character falls into two sentences.
    const auto close = [&](qsizetype end) {
        while (start < end && text[start].isSpace()) ++start;
        qsizetype e = end;
        while (e > start && text[e - 1].isSpace()) --e;
        if (e > start) out.append({start, e - start});
        start = end;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'.' && c != u'!' && c != u'?') continue;
        // Closing quotes, brackets and further full stops stay with the sentence they end. In
        // "What?! Now" the question mark is followed by no space, so the cut falls after the
        // exclamation mark.
        qsizetype j = i + 1;
        while (j < n && (is_closing(text[j]) || text[j] == u'.')) ++j;
        if (j < n && !text[j].isSpace()) continue;  // "0.5", "e.g.,", "U.S."
        qsizetype k = j;
        while (k < n && text[k].isSpace()) ++k;
        // Only spaces are left, so the closing call after the loop takes the last sentence. It
        // also takes text that ends without any mark.
        if (k >= n) break;
        // What follows must look like a beginning; a lower-case letter after the stop means the
        // sentence goes on.
        if (!opens_sentence(text[k])) continue;
        if (c == u'.' && after_abbreviation(text, i)) continue;
        close(j);
        // The loop's own increment then lands on j, so the closing characters just taken are not
        // examined again.
        i = j - 1;
    }
    close(n);
    return out;
}

QList<Sentence> page_sentences(const QStringList& pages)
{
    // Words of the whole text, to tell a word broken at a line end ("organisa-" "tional") from a
    // compound broken at its hyphen ("work-" "life").
    QSet<QString> vocabulary;
    // Keys are lower-cased but neither folded nor stemmed, the same form in which the halves of a
    // broken word are looked up below.
    for (const QString& page : pages)
        for (const Word& w : words(page))
            if (!w.number) vocabulary.insert(page.mid(w.span.start, w.span.length).toLower());

    QList<Sentence> out;
    for (int p = 0; p < pages.size(); ++p) {
        const QString& page = pages[p];
        QList<Line> lines;
        {
            qsizetype at = 0;
            // The comparison includes the page's end, so an empty page still gives one empty line;
            // setting at to end + 1 then ends the loop.
            while (at <= page.size()) {
                qsizetype end = page.indexOf(u'\n', at);
                if (end < 0) end = page.size();
                qsizetype s = at, e = end;
                while (s < e && page[s].isSpace()) ++s;
                while (e > s && page[e - 1].isSpace()) --e;
                lines.append({page.mid(s, e - s), s});
                at = end + 1;
            }
        }
        // Headings are short beside the page's lines of running text.
        QList<qsizetype> lengths;
        for (const Line& l : lines)
            if (l.text.size() >= 20) lengths.append(l.text.size());
        std::sort(lengths.begin(), lengths.end());
        // The median length of the lines of at least 20 characters, so page numbers and table
        // cells do not pull it down; 80 when there are none.
        const qsizetype typical = lengths.isEmpty() ? 80 : lengths[lengths.size() / 2];
        static const QRegularExpression numbered_heading(
            QStringLiteral(R"(^(\d{1,2}(\.\d{1,2})*\.?|[IVX]{1,4}\.)\s+\p{Lu}\S*(\s+\S+){0,9}$)"),
            QRegularExpression::UseUnicodePropertiesOption);

        // buf and map must stay the same length: whatever is appended to or cut from one is
        // matched in the other, or the offsets of the sentences shift.
        QString buf;
        QList<qsizetype> map;  // buf index -> page offset
        // A heading is one piece, whatever full stops it holds ("2.1. Sample").
        const auto flush = [&](bool whole = false) {
            const QList<Span> spans = whole ? QList<Span>{Span{0, buf.size()}} : sentence_spans(buf);
            for (const Span& sentence : spans) {
                if (sentence.length == 0) continue;
                for (const Span& piece : cut_long(buf, sentence)) {
                    Sentence s;
                    s.text = buf.mid(piece.start, piece.length).simplified();
                    s.page = p + 1;
                    s.offset = map[piece.start];
                    // Measured in the page, not in s.text, so it includes line breaks and dropped
                    // hyphens. "effi-" at offset 10 with "cacy" on the next line joins to 8
                    // characters, but the span runs from 10 through 19, length 10.
                    s.length = map[piece.end() - 1] + 1 - s.offset;
                    out.append(s);
                }
            }
            buf.clear();
            map.clear();
        };
        for (qsizetype li = 0; li < lines.size(); ++li) {
            const Line& line = lines[li];
            if (line.text.isEmpty() || is_page_number_line(line.text)) {
                // A blank line or page number ends the running text, so no sentence is carried
                // across it.
                flush();
                continue;
            }
            QString next;
            for (qsizetype nj = li + 1; nj < lines.size(); ++nj)
                if (!lines[nj].text.isEmpty()) {
                    next = lines[nj].text;
                    break;
                }
            const bool numbered = numbered_heading.match(line.text).hasMatch() && !line.text.endsWith(u'.');
            // A heading by shape: no closing punctuation, under 60% of the typical length (48
            // characters when that is 80), and followed by something that can open a sentence, or
            // by nothing. A short line followed by a lower-case one is taken as running text.
            const bool short_unended = !ends_sentence_or_clause(line.text) && line.text.size() < typical * 6 / 10 &&
                                       (next.isEmpty() || opens_sentence(next[0]));
            if (numbered || short_unended) {
                // The text gathered so far is closed first, so that neither it nor what follows
                // runs into the heading.
                flush();
                for (qsizetype i = 0; i < line.text.size(); ++i) {
                    buf.append(line.text[i]);
                    map.append(line.offset + i);
                }
                flush(true);
                continue;
            }
            if (!buf.isEmpty()) {
                // Needs a letter before the hyphen and a lower-case letter after the break. The
                // line is not empty here, so its first character can be read.
                const bool hyphen = buf.size() >= 2 && buf.back() == u'-' && buf[buf.size() - 2].isLetter() &&
                                    line.text[0].isLower();
                if (hyphen) {
                    // The broken word's two halves, joined with and without the hyphen.
                    qsizetype ws = buf.size() - 1;
                    while (ws > 0 && word_char(buf[ws - 1])) --ws;
                    qsizetype we = 0;
                    while (we < line.text.size() && word_char(line.text[we])) ++we;
                    const QString head = buf.mid(ws, buf.size() - 1 - ws).toLower();
                    const QString tail = line.text.left(we).toLower();
                    // When the joined word occurs in the pages, the hyphen goes: "organisa-" and
                    // "tional" become one word if "organisational" is found.
                    const bool compound = !vocabulary.contains(head + tail) && vocabulary.contains(head) &&
                                          vocabulary.contains(tail);
                    if (!compound) {
                        buf.chop(1);
                        map.removeLast();
                    }
                } else {
                    buf.append(u' ');
                    // The joining space stands for the character just before the line's first one.
                    // That exists, since buf already holds an earlier line of this page.
                    map.append(line.offset - 1);
                }
            }
            for (qsizetype i = 0; i < line.text.size(); ++i) {
                buf.append(line.text[i]);
                map.append(line.offset + i);
            }
        }
        // Each page is closed by itself, because a sentence's offsets refer to one page; none runs
        // on to the next.
        flush();
    }
    return out;
}

}  // namespace evidence_text
