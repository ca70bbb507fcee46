"""Reference fixtures for the native all-MiniLM-L6-v2 encoder.

Writes into --out:
  tokens.json      texts with their token ids from Hugging Face `tokenizers` (tokenizer.json of
                   the model folder): "ids" untruncated, "ids_256" when truncation at 256 differs
  embeddings.json  texts whose vectors sentence-transformers computed, in the order of ...
  embeddings.f32   ... those vectors, little-endian float32, one row of 384 per text
  articles.json    1,000 article texts of 150-300 tokens (the benchmark corpus)
  README.md        how they were made

The corpus is generated from a fixed seed, so a rerun with the same packages gives the same files.
"""

import argparse
import json
import pathlib
import random
import sys

import numpy as np

SEED = 20261220

# ---------------------------------------------------------------------------------------------
# Hand-written texts: the cases where BERT tokenization has rules of its own.

HAND = [
    "",
    " ",
    "   \n\t  \r\n ",
    "Hello, world!",
    "The quick brown fox jumps over the lazy dog.",
    "UPPER lower MiXeD CaSe",
    "café naïve résumé façade coöperate Zürich Ångström São Paulo Dvořák Łódź",
    "İstanbul ıstakoz DİYARBAKIR ß Straße ẞ",
    "ﬁne ﬂow ﬀ ligatures ŉ ǆ ǅ Ǆ",
    "Σίσυφος ΟΔΥΣΣΕΥΣ σοφία ς",
    "Привет мир! Ёлка, йогурт, ЙОД.",
    "مرحبا بالعالم، كيف حالك؟",
    "שלום עולם",
    "नमस्ते दुनिया, हिन्दी भाषा",
    "สวัสดีชาวโลก ภาษาไทย",
    "안녕하세요 세계 한국어",
    "こんにちは世界、カタカナ、ひらがな。",
    "我爱自然语言处理。中文分词测试！",
    "繁體中文與简体中文混合：機器學習",
    "𠀀𠀁𠀂 𪜀 𫝀 𫠠 𬺰 𮯠 𰀀",
    "豈 更 車 兀 丽 丸",
    "ＡＢＣ　ＤＥＦ　１２３　ｆｕｌｌｗｉｄｔｈ！",
    "emoji 😀🥰👍🏽 👨‍👩‍👧 ❤️ 🇩🇪 🫠",
    "zero\u200bwidth\u200cjoiner\u200dtest\ufeffbom",
    "soft\u00adhyphen and\u00a0non-breaking\u2009thin\u3000ideographic space",
    "control\x00chars\x07bell\x1bescape\x7fdel\x85nel\x9fapc",
    "replacement \ufffd char and private \ue000\uf8ff use",
    "combining e\u0301 a\u0308 o\u0302 n\u0303 c\u0327 i\u0307 \u0301 alone",
    "math ∑∫√≤≥≠∞ ∂x/∂y ± × ÷ ∀∃∈∉ ⊂⊃",
    "currency € £ ¥ ₹ $ ¢ ₿ 100€ $5.99",
    "!!!???...,,,;;;:::",
    "—–-‐‑‒―…‥",
    "«quoted» “double” ‘single’ „German“ ‚low‘ ‹angle›",
    "(((nested))) [[[brackets]]] {{{braces}}} <<<angles>>>",
    "https://example.com/path_to/page?query=value&other=1#fragment",
    "someone.name+tag@example.co.uk wrote on 2024-03-15T10:30:00Z",
    "3.14159 1,000,000 1e-10 -42 +7 50% 3/4 2^10",
    "#hashtag @mention $ticker ~tilde `backtick` |pipe| ^caret",
    "foo_bar(baz)->qux; x += y * 2; if (a && b || !c) { return; }",
    "[MASK] is a special token, so are [CLS] and [SEP]",
    "[mask] [cls] lower-case ones are not [UNK][PAD][MASK]",
    "a[MASK]b[SEP]c [CLS",
    "a" * 100,
    "b" * 101,
    "pneumonoultramicroscopicsilicovolcanoconiosis supercalifragilisticexpialidocious",
    "antidisestablishmentarianism floccinaucinihilipilification",
    ("e\u0301" * 60) + " " + ("é" * 101),
    "x" * 250 + " tail",
    "Mr. O'Neil's dog—named \"Rex\"—didn't bark; it's 5 o'clock.",
    "tab\tseparated\tvalues\nnew line\r\ncarriage return",
    "Ünïcödé Ärger Öl Übel ÀÉÎÕÜ àéîõü",
    "Việt Nam Tiếng Việt có dấu",
    "Crème brûlée à la mode, s'il vous plaît.",
    "Ça va? Évidemment! Où est l'hôtel?",
    "Ἀριστοτέλης ἐπιστήμη ᾠδή",
    "ǅemal Ǉubljana ǋoga",
    "Mañana el niño comerá piñata",
    "Þórr and Óðinn in Ísland",
    "Kraków, Gdańsk, Wrocław, Poznań",
    "Ω Å K ohm angstrom kelvin signs",
    "ℌℑℜ ℕℤℚ ℂℍ ℓ ℘",
    "① ② ③ ⑴ ⑵ ½ ¼ ² ³ ⁴",
    "☃ ☂ ★ ☆ ♠ ♣ ♥ ♦ ✓ ✗",
    "\u2028line separator\u2029paragraph separator",
    "tags \U000e0041\U000e0042 variation \ufe0f\ufe0e selectors",
    "unassigned \u0378 \u2fe0 \U0001fafa \U000e0080 code points",
    "Devanagari with virama: क्षत्रिय, ज्ञान",
    "Tamil தமிழ் Bengali বাংলা Gujarati ગુજરાતી",
    "Japanese mixed 東京タワーは333メートルです。",
    "Korean jamo ᄀᄁᄂ ㄱㄴㄷ",
    "Mongolian ᠮᠣᠩᠭᠣᠯ Tibetan བོད་ཡིག",
    "Ethiopic ሰላም Armenian Բարեւ Georgian გამარჯობა",
    "  leading and trailing spaces  ",
    ".",
    "...",
    "a",
    "I",
    "123",
    "##",
    "##ing",
    "un##affable",
    "self-driving cars and state-of-the-art models",
    "COVID-19 SARS-CoV-2 mRNA-1273 BNT162b2",
    "e.g. i.e. etc. vs. cf. et al.",
]

ASCII_PUNCT = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"
UNICODE_PUNCT = "«»“”‘’—–…¿¡·•‹›【】「」『』、。，！？；：（）〈〉《》〔〕·†‡§¶‰′″‴※‼⁇⁈⁉"

RANGES = [
    (0x00C0, 0x00FF), (0x0100, 0x017F), (0x0180, 0x024F), (0x0300, 0x036F), (0x0370, 0x03FF),
    (0x0400, 0x04FF), (0x0590, 0x05FF), (0x0600, 0x06FF), (0x0900, 0x097F), (0x0E00, 0x0E7F),
    (0x1100, 0x11FF), (0x1E00, 0x1EFF), (0x2000, 0x206F), (0x20A0, 0x20CF), (0x2100, 0x214F),
    (0x2190, 0x21FF), (0x2200, 0x22FF), (0x2460, 0x24FF), (0x2E80, 0x2EFF), (0x3000, 0x303F),
    (0x3040, 0x30FF), (0x3100, 0x312F), (0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xAC00, 0xD7A3),
    (0xE000, 0xE0FF), (0xF900, 0xFAFF), (0xFE00, 0xFE0F), (0xFE30, 0xFE4F), (0xFF00, 0xFFEF),
    (0xFFF0, 0xFFFF), (0x1D400, 0x1D7FF), (0x1F300, 0x1F5FF), (0x1F600, 0x1F64F), (0x1F900, 0x1FAFF),
    (0x20000, 0x2A6DF), (0x2A700, 0x2B73F), (0x2B740, 0x2B81F), (0x2B820, 0x2B91F), (0x2B920, 0x2CEAF),
    (0x2CEB0, 0x2EBEF), (0x2F800, 0x2FA1F), (0x30000, 0x3134F), (0xE0000, 0xE007F), (0x0000, 0x001F),
    (0x007F, 0x009F),
]


def random_char(rng):
    lo, hi = rng.choice(RANGES)
    return chr(rng.randint(lo, hi))


def random_text(rng, vocab):
    parts = []
    for _ in range(rng.randint(1, 40)):
        kind = rng.random()
        if kind < 0.35:
            tok = rng.choice(vocab)
            parts.append(tok if rng.random() < 0.8 else tok.upper())
        elif kind < 0.5:  # a word glued from pieces, so that continuations are exercised
            parts.append("".join(rng.choice(vocab).lstrip("#") for _ in range(rng.randint(2, 5))))
        elif kind < 0.7:
            parts.append("".join(random_char(rng) for _ in range(rng.randint(1, 6))))
        elif kind < 0.8:
            parts.append("".join(rng.choice(ASCII_PUNCT) for _ in range(rng.randint(1, 8))))
        elif kind < 0.87:
            parts.append("".join(rng.choice(UNICODE_PUNCT) for _ in range(rng.randint(1, 5))))
        elif kind < 0.92:
            parts.append(str(rng.randint(0, 10**rng.randint(1, 9))))
        elif kind < 0.95:
            parts.append(rng.choice(["[MASK]", "[CLS]", "[SEP]", "[UNK]", "[PAD]", "[mask]"]))
        else:
            parts.append(rng.choice("abcdefghijklmnopqrstuvwxyzé") * rng.randint(95, 110))
    seps = [" ", " ", " ", "", "\n", "\t", "  ", "\u00a0", "\u3000"]
    out = parts[0]
    for p in parts[1:]:
        out += rng.choice(seps) + p
    return out


# ---------------------------------------------------------------------------------------------
# Article texts as the engine builds them: title. summary. findings. gaps. methodology

TOPICS = [
    "remote work", "employee well-being", "supply chain resilience", "digital transformation",
    "customer loyalty", "renewable energy adoption", "higher education", "telemedicine",
    "financial literacy", "urban mobility", "climate adaptation", "organisational learning",
    "social media use", "entrepreneurial intention", "public trust", "artificial intelligence",
    "knowledge sharing", "green innovation", "consumer privacy", "team creativity",
    "nurse burnout", "smallholder farming", "microfinance", "open government data",
    "e-learning platforms", "corporate sustainability reporting", "algorithmic management",
    "water governance", "tourism recovery", "mobile banking",
]
CONTEXTS = [
    "small and medium-sized enterprises", "public hospitals", "secondary schools in Kenya",
    "manufacturing firms in Germany", "gig economy workers", "rural communities in India",
    "European universities", "Brazilian retail banks", "local governments", "software teams",
    "family businesses", "non-profit organisations", "Chinese logistics companies",
    "Australian farmers", "online marketplaces", "primary care clinics",
]
CONSTRUCTS = [
    "perceived usefulness", "trust", "job satisfaction", "organisational commitment",
    "absorptive capacity", "self-efficacy", "institutional pressure", "transformational leadership",
    "psychological safety", "dynamic capabilities", "social capital", "perceived risk",
    "work-life balance", "innovation performance", "service quality", "technostress",
]
THEORIES = [
    "the technology acceptance model", "institutional theory", "the resource-based view",
    "social exchange theory", "the theory of planned behaviour", "stakeholder theory",
    "self-determination theory", "diffusion of innovations theory", "agency theory",
    "the job demands-resources model", "dynamic capabilities theory", "legitimacy theory",
]
METHODS = [
    "a cross-sectional survey of {n} respondents analysed with structural equation modelling",
    "semi-structured interviews with {m} managers and thematic analysis",
    "a longitudinal panel of {n} firms over {y} years with fixed-effects regression",
    "a randomised controlled trial with {n} participants",
    "a systematic literature review of {m} peer-reviewed studies",
    "a mixed-methods design combining a survey of {n} employees with {m} follow-up interviews",
    "a multiple case study of {k} organisations using document analysis and interviews",
    "partial least squares structural equation modelling on survey data from {n} users",
    "a difference-in-differences analysis of administrative records covering {n} households",
    "a qualitative ethnography conducted over {y} years",
    "a meta-analysis of {m} effect sizes from {k} countries",
    "an experimental vignette study with {n} participants recruited online",
]
FINDINGS = [
    "{c1} has a significant positive effect on {c2}",
    "the relationship between {c1} and {c2} is mediated by {c3}",
    "{c1} moderates the effect of {c2} on outcomes, with stronger effects in larger organisations",
    "contrary to expectations, {c1} was not associated with {c2}",
    "{c1} explained {p} percent of the variance in {c2}",
    "the effect of {c1} declines over time and disappears after two years",
    "participants reported higher {c1} when {c2} was supported by management",
    "three distinct profiles of {c1} emerged from the cluster analysis",
    "{c1} and {c2} jointly predict adoption, while {c3} has no direct effect",
    "the results differ markedly between {ctx} and other settings",
]
GAPS = [
    "few studies have examined {c1} in {ctx}",
    "longitudinal evidence on {topic} remains scarce",
    "the role of {c1} in shaping {c2} is not well understood",
    "prior research relies mostly on self-reported cross-sectional data",
    "the mechanisms linking {topic} and {c1} have not been tested empirically",
    "existing work overlooks the perspective of {ctx}",
    "little is known about how {c1} evolves during crises",
    "studies outside Western contexts are largely missing",
]
SUMMARY_OPENERS = [
    "This study investigates how {topic} shapes {c1} among {ctx}",
    "The paper examines the drivers of {topic} in {ctx}",
    "Drawing on {theory}, the authors explore the link between {c1} and {c2}",
    "This article analyses the consequences of {topic} for {c1} in {ctx}",
    "Using {theory}, the study develops and tests a model of {topic}",
]
SUMMARY_MORE = [
    "It argues that {c1} is a key mechanism through which {topic} affects performance",
    "The study contributes to the literature on {topic} by integrating {theory} with research on {c2}",
    "Implications for managers and policy makers are discussed",
    "The authors also consider boundary conditions related to {c3}",
    "The findings offer guidance for the design of interventions in {ctx}",
    "The model is validated in a second sample drawn from {ctx}",
]
TITLES = [
    "{Topic} and {c1}: evidence from {ctx}",
    "How {c1} shapes {c2} in {ctx}",
    "The role of {c1} in {topic}: a {theory_short} perspective",
    "Understanding {topic} through the lens of {c1}",
    "Does {c1} matter? {Topic} in {ctx}",
    "{Topic}, {c1} and {c2}: a longitudinal study",
]


def fill(rng, template, base):
    values = dict(base)
    values.update(
        n=rng.randint(80, 2500), m=rng.randint(8, 120), y=rng.randint(2, 15), k=rng.randint(3, 30),
        p=rng.randint(5, 70),
    )
    return template.format(**values)


def article_text(rng):
    c1, c2, c3 = rng.sample(CONSTRUCTS, 3)
    topic = rng.choice(TOPICS)
    theory = rng.choice(THEORIES)
    base = dict(c1=c1, c2=c2, c3=c3, topic=topic, Topic=topic[0].upper() + topic[1:], ctx=rng.choice(CONTEXTS),
                theory=theory, theory_short=theory.replace("the ", "").split(" theory")[0])

    def sentences(first, pool, count):
        out = [fill(rng, first, base)] if first else []
        out += [fill(rng, t, base) for t in rng.sample(pool, count)]
        return ". ".join(s[0].upper() + s[1:] for s in out)

    title = fill(rng, rng.choice(TITLES), base)
    summary = sentences(rng.choice(SUMMARY_OPENERS), SUMMARY_MORE, rng.randint(1, 3))
    findings = sentences(None, FINDINGS, rng.randint(2, 4))
    gaps = sentences(None, GAPS, rng.randint(1, 3))
    method = "The study uses " + fill(rng, rng.choice(METHODS), base)
    if rng.random() < 0.5:
        method += ", drawing on " + theory
    return ". ".join([title, summary, findings, gaps, method])


def long_text(rng, vocab):
    words = [rng.choice(vocab).lstrip("#") for _ in range(rng.randint(300, 700))]
    return " ".join(words)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    model_dir = pathlib.Path(args.model)
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)

    import sentence_transformers
    import tokenizers
    import torch
    import transformers
    from sentence_transformers import SentenceTransformer
    from tokenizers import Tokenizer

    rng = random.Random(SEED)
    tok = Tokenizer.from_file(str(model_dir / "tokenizer.json"))
    tok.no_padding()
    tok.no_truncation()
    tok256 = Tokenizer.from_file(str(model_dir / "tokenizer.json"))
    tok256.no_padding()
    tok256.enable_truncation(max_length=256)
    vocab = [t for t in (model_dir / "vocab.txt").read_text(encoding="utf-8").split("\n") if t and not t.startswith("[")]

    def n_tokens(text):
        return len(tok.encode(text).ids)

    articles = []
    while len(articles) < 1000:
        text = article_text(rng)
        if 150 <= n_tokens(text) <= 300:
            articles.append(text)

    token_texts = list(HAND)
    token_texts += [random_text(rng, vocab) for _ in range(360)]
    token_texts += [long_text(rng, vocab) for _ in range(25)]
    token_texts += articles[:60]

    records = []
    for text in token_texts:
        ids = tok.encode(text).ids
        rec = {"text": text, "ids": ids}
        ids256 = tok256.encode(text).ids
        if ids256 != ids:
            rec["ids_256"] = ids256
        records.append(rec)

    st = SentenceTransformer(str(model_dir), device="cpu")
    assert st.max_seq_length == 256, st.max_seq_length
    # The model's own tokenizer must agree with `tokenizers`, or the fixture would test the wrong thing.
    st_ids = st.tokenizer(token_texts, truncation=True, max_length=256)["input_ids"]
    disagree = [t for t, a, r in zip(token_texts, st_ids, records) if a != r.get("ids_256", r["ids"])]
    if disagree:
        sys.exit(f"sentence-transformers' tokenizer differs from tokenizers on {len(disagree)} texts: {disagree[:3]!r}")

    embed_texts = list(HAND) + token_texts[len(HAND):len(HAND) + 80] + token_texts[len(HAND) + 360:len(HAND) + 375]
    embed_texts += articles[100:200]
    torch.set_num_threads(4)
    vectors = st.encode(embed_texts, batch_size=32, convert_to_numpy=True, show_progress_bar=False).astype("<f4")
    assert vectors.shape == (len(embed_texts), 384)

    def dump(path, value):
        with open(path, "w", encoding="utf-8") as f:
            json.dump(value, f, ensure_ascii=False, separators=(",", ":"))
            f.write("\n")

    dump(out / "tokens.json", records)
    dump(out / "embeddings.json", {"dimension": 384, "texts": embed_texts})
    vectors.tofile(out / "embeddings.f32")
    dump(out / "articles.json", articles)

    versions = (f"tokenizers {tokenizers.__version__}, sentence-transformers {sentence_transformers.__version__}, "
                f"transformers {transformers.__version__}, torch {torch.__version__}")
    (out / "README.md").write_text(
        "# Embedding reference fixtures\n\n"
        "Made by `scripts/make-embedding-reference` from the model folder that `scripts/fetch-model` puts in\n"
        "`models/all-MiniLM-L6-v2` (sentence-transformers/all-MiniLM-L6-v2), with " + versions + ".\n\n"
        f"- `tokens.json`: {len(records)} texts and their token ids from `tokenizers` (the model's\n"
        "  tokenizer.json): `ids` without truncation, `ids_256` where truncation at 256 tokens differs.\n"
        f"- `embeddings.json` + `embeddings.f32`: {len(embed_texts)} texts and their sentence-transformers\n"
        "  vectors (little-endian float32, 384 per text, in the order of the texts).\n"
        f"- `articles.json`: {len(articles)} article texts of 150-300 tokens (title. summary. findings.\n"
        "  gaps. methodology), the benchmark corpus.\n",
        encoding="utf-8")
    print(f"wrote {len(records)} token records, {len(embed_texts)} reference vectors, {len(articles)} articles to {out}")


if __name__ == "__main__":
    main()
