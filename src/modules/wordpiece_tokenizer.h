#pragma once
// The BERT WordPiece tokenizer, as the Hugging Face `tokenizers` library runs it for uncased
// BERT models: special tokens are matched in the raw text first; the rest is cleaned (control
// characters dropped, whitespace made a blank), CJK ideographs are split off, accents stripped
// (NFD, non-spacing marks dropped) and the text lower-cased; it is split at whitespace and
// punctuation, and every word becomes the greedy longest-match word pieces of the vocabulary
// ("##" marks a continuation), or [UNK] when it has no split or is over 100 characters.
#include <QtCore/QString>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wordpiece_tokenizer {

class VocabularyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    bool lowercase = true;
    bool strip_accents = true;
    bool handle_chinese_chars = true;
    bool clean_text = true;
    int max_input_chars_per_word = 100;
    std::u32string continuing_subword_prefix = U"##";
    std::string unk_token = "[UNK]";
    std::string cls_token = "[CLS]";
    std::string sep_token = "[SEP]";
    std::string pad_token = "[PAD]";
    std::string mask_token = "[MASK]";
};

// Token ids of one text with [CLS] and [SEP] around them, and its attention mask (1 for every
// real token; a batch padded to one length carries 0 on the padding).
struct Encoding {
    std::vector<std::int32_t> ids;
    std::vector<std::int32_t> attention_mask;
};

class Tokenizer {
public:
    // Reads vocab.txt (one token per line, its id the line number). Throws VocabularyError when
    // the file cannot be read, is empty, or lacks one of the special tokens.
    static Tokenizer from_vocab_file(const QString& path, Options options = {});
    static Tokenizer from_tokens(const std::vector<std::string>& tokens, Options options = {});

    // Word-piece ids of `text`, without special tokens around them.
    std::vector<std::int32_t> tokenize(const QString& text) const;
    // [CLS] ids [SEP], cut so that the whole sequence has at most `max_length` tokens.
    Encoding encode(const QString& text, int max_length) const;

    std::int32_t token_id(const std::string& token) const;  // -1 when absent
    std::size_t vocab_size() const { return vocab_size_; }
    std::int32_t cls_id() const { return cls_id_; }
    std::int32_t sep_id() const { return sep_id_; }
    std::int32_t unk_id() const { return unk_id_; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::u32string_view s) const { return std::hash<std::u32string_view>{}(s); }
    };
    using Map = std::unordered_map<std::u32string, std::int32_t, Hash, std::equal_to<>>;

    void add_piece_ids(std::u32string_view text, std::vector<std::int32_t>& out) const;
    void add_word_ids(std::u32string_view word, std::vector<std::int32_t>& out) const;

    Options options_;
    Map word_start_;    // every token, as it may begin a word
    Map continuation_;  // tokens after the continuation prefix, without it
    std::size_t longest_start_ = 0;
    std::size_t longest_continuation_ = 0;
    std::size_t vocab_size_ = 0;
    std::vector<std::pair<std::u32string, std::int32_t>> special_;  // matched in the raw text
    std::int32_t cls_id_ = -1;
    std::int32_t sep_id_ = -1;
    std::int32_t unk_id_ = -1;
};

// internal
// The normalised text (clean, CJK split, accents stripped, lower case) as code points.
std::u32string _normalize(std::u32string_view text, const Options& options);
// Words of normalised text: split at whitespace (dropped) and punctuation (kept alone).
std::vector<std::u32string_view> _pre_tokenize(std::u32string_view text);

}  // namespace wordpiece_tokenizer
