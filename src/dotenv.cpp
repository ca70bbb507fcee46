/*
 * Turns environment-file text into key/value pairs and applies them to the process environment.
 * parse makes one forward scan and returns the pairs in file order, duplicates included; load
 * hands it the whole file and sets the pairs one by one. find_upwards and is_trusted stand apart
 * from both: load opens whatever path it is given, so a caller that searches for a file runs the
 * check between finding and loading.
 */
#include "dotenv.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace dotenv {

namespace {

// Letters and digits of every script count, and a key may start with a digit, a dot or a dash.
bool is_key_char(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'.' || c == u'-';
}

QChar unescape(QChar c)
{
    switch (c.unicode()) {
        case 'n':
            return u'\n';
        case 't':
            return u'\t';
        case 'r':
            return u'\r';
        case '0':
            return QChar(0);
        default:
            return c;  // \" \\ \' \$ and anything else stand for themselves
    }
}

}  // namespace

Entries parse(const QString& text)
{
    Entries out;
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Stops at a line break, so the empty value in "KEY=" does not swallow the next line.
    auto skip_blanks = [&] {
        while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
    };
    auto skip_to_eol = [&] {
        while (i < n && text[i] != u'\n') ++i;
        if (i < n) ++i;
    };
    while (i < n) {
        skip_blanks();
        if (i >= n) break;
        if (text[i] == u'\n' || text[i] == u'\r' || text[i] == u'#') {
            skip_to_eol();
            continue;
        }
        // The blank after the word is part of the match, so "exported=1" and "export=1" remain
        // ordinary keys.
        if (text.mid(i, 7) == u"export " || text.mid(i, 7) == u"export\t") {
            i += 7;
            skip_blanks();
        }
        const qsizetype key_start = i;
        while (i < n && is_key_char(text[i])) ++i;
        const QString key = text.mid(key_start, i - key_start);
        skip_blanks();
        if (key.isEmpty() || i >= n || text[i] != u'=') {
            skip_to_eol();  // not an assignment: ignored, like a key without a value
            continue;
        }
        ++i;  // '='
        skip_blanks();
        QString value;
        if (i < n && (text[i] == u'\'' || text[i] == u'"')) {
            const QChar quote = text[i++];
            bool closed = false;
            while (i < n) {
                const QChar c = text[i];
                if (c == quote) {
                    closed = true;
                    ++i;
                    break;
                }
                // A backslash that is the very last character of the text has nothing to escape
                // and is kept as it is.
                if (quote == u'"' && c == u'\\' && i + 1 < n) {
                    value += unescape(text[i + 1]);
                    i += 2;
                    continue;
                }
                if (quote == u'\'' && c == u'\\' && i + 1 < n && (text[i + 1] == u'\'' || text[i + 1] == u'\\')) {
                    value += text[i + 1];
                    i += 2;
                    continue;
                }
                value += c;
                ++i;
            }
            // The search for the closing quote has run to the end of the text by now. Going back
            // to the key lets the following lines be read: A="x followed by B=1 yields only B.
            if (!closed) {
                // An unterminated quote spoils only its own line.
                i = key_start;
                skip_to_eol();
                continue;
            }
            skip_to_eol();  // anything after the closing quote is a comment or noise
        } else {
            const qsizetype start = i;
            while (i < n && text[i] != u'\n') {
                // The "#" needs a blank before it: a#b is kept whole, while a #b gives a.
                if (text[i] == u'#' && i > start && (text[i - 1] == u' ' || text[i - 1] == u'\t')) break;
                ++i;
            }
            // The trimming below also drops the carriage return of a CRLF line.
            value = text.mid(start, i - start);
            while (!value.isEmpty() && (value.back().isSpace())) value.chop(1);
            skip_to_eol();
        }
        out.append({key, value});
    }
    return out;
}

bool load(const QString& path, bool override_existing)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return false;
    const QString text = QString::fromUtf8(file.readAll());
    for (const auto& [key, value] : parse(text)) {
        const QByteArray name = key.toLocal8Bit();
        // The test sees variables set by earlier turns of this loop too, so without overriding,
        // the first of two equal keys stays.
        if (!override_existing && qEnvironmentVariableIsSet(name.constData())) continue;
        qputenv(name.constData(), value.toUtf8());
    }
    return true;
}

QString find_upwards(const QString& start_dir)
{
    // Made absolute first, so that cdUp has real parents to climb through.
    QDir dir(QFileInfo(start_dir).absoluteFilePath());
    while (true) {
        const QString candidate = dir.filePath(QStringLiteral(".env"));
        if (QFileInfo(candidate).isFile()) return candidate;
        // cdUp fails at the root, which ends the search.
        if (!dir.cdUp()) return {};
    }
}

bool is_trusted(const QString& path, QString* why)
{
#if defined(Q_OS_UNIX)
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (why) *why = QStringLiteral("it cannot be read");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        if (why) *why = QStringLiteral("it is not a regular file");
        return false;
    }
    // The effective user counts, so a file owned by root is refused to an ordinary user.
    if (st.st_uid != ::geteuid()) {
        if (why) *why = QStringLiteral("it belongs to another user");
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        if (why) *why = QStringLiteral("other users may write to it");
        return false;
    }
    return true;
#else
    Q_UNUSED(why);
    return QFileInfo(path).isFile();
#endif
}

}  // namespace dotenv
