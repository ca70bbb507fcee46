"""Plain Python build of the theme matrix, the peer of bench_analysis's theme case.

It follows the builder's rules as written, in ordinary idiomatic Python (re, str methods, sets and
dicts), and serves two ends: a timing peer for the native build on the same articles, and a check
that both give the same matrix. Input and the native result come from
`bench_analysis --theme-dump N DIR` (articles-N.json, matrix-N.json); see scripts/bench-theme-peer.

    python3 scripts/theme_matrix_reference.py DIR/articles-1000.json [--expect DIR/matrix-1000.json]
"""

import argparse
import json
import re
import sys
import time

THEME_GENERATION_FIELDS = ["theories_frameworks", "key_constructs_concepts", "identified_research_gaps",
                           "research_problem"]
EVIDENCE_ONLY_FIELDS = ["key_findings"]
FIELD_TO_CATEGORY = {"theories_frameworks": "Theory", "key_constructs_concepts": "Construct",
                     "identified_research_gaps": "Gap", "research_problem": "Problem", "key_findings": "Finding"}
CATEGORY_PRECEDENCE = ["Theory", "Construct", "Gap", "Problem", "Finding", "Unclassified"]
NARRATIVE_PREFIXES = ("the authors", "this study", "this paper", "the paper", "the article", "the study",
                      "they argue", "they highlight", "they identify", "the researchers", "the findings suggest",
                      "the authors explicitly", "the authors identify")
STOPWORD_HEAVY_TOKENS = {"a", "an", "as", "be", "by", "in", "is", "of", "on", "or", "to", "and", "are", "for", "had",
                         "has", "the", "was", "been", "from", "have", "that", "them", "they", "this", "were", "with",
                         "being", "their", "there", "these", "those", "across", "within", "through"}
_WS_RE = re.compile(r"\s+")
_CHUNK_RE = re.compile("[\n;\u2022]+")
_WORD_RE = re.compile(r"[A-Za-z][A-Za-z\-]*")
_VERB_RE = re.compile(r"\b(identify|argue|highlight|suggest|focus|examined|examines|noting|addressing|captures)\b")


def _clean_candidate(value):
    return _WS_RE.sub(" ", value.strip()).strip(" ,;:-")


def _is_valid_theme_candidate(candidate, field_name):
    c = candidate.strip()
    if not c:
        return False
    if any(ch in c for ch in ".!?"):
        return False
    lc = c.lower()
    if lc.startswith(NARRATIVE_PREFIXES):
        return False
    if ":" in c and len(c) > 60:
        return False
    if len(c) > 80:
        return False
    words = _WORD_RE.findall(c)
    if not words or len(words) > 10:
        return False
    stop = sum(1 for w in words if w.lower() in STOPWORD_HEAVY_TOKENS)
    if len(words) >= 7 and stop >= 4:
        return False
    if _VERB_RE.search(lc):
        return False
    if field_name in ("research_problem", "identified_research_gaps") and (len(words) > 8 or stop >= 3):
        return False
    return any(len(w) >= 3 for w in words)


def _split_into_candidates(raw, field_name):
    if not raw or not raw.strip():
        return []
    pieces = []
    for chunk in _CHUNK_RE.split(raw.strip()):
        chunk = chunk.strip()
        if not chunk:
            continue
        if "," in chunk and len(chunk) <= 140:
            pieces.extend(p.strip() for p in chunk.split(",") if p.strip())
        else:
            pieces.append(chunk)
    out, seen = [], set()
    for piece in pieces:
        cleaned = _clean_candidate(piece)
        if not cleaned or not _is_valid_theme_candidate(cleaned, field_name):
            continue
        lc = cleaned.lower()
        if lc in seen:
            continue
        seen.add(lc)
        out.append(cleaned)
    return out


def _normalise_theme_key(value):
    s = value.strip()
    return _WS_RE.sub(" ", s).lower() if s else ""


def _build_snippet(text, max_len):
    text = text.strip()
    if len(text) <= max_len:
        return text
    return text[:max_len - 1].rstrip() + "\u2026"


def _build_match_snippet(full_text, theme_key, max_len):
    text = full_text.strip()
    if not text:
        return ""
    needle = theme_key.strip().lower()
    pos = text.lower().find(needle) if needle else -1
    if pos < 0:
        return _build_snippet(text, max_len)
    context = max(20, (max_len - len(needle)) // 2)
    start = max(0, pos - context)
    end = min(len(text), pos + len(needle) + context)
    snippet = text[start:end].strip()
    if start > 0:
        snippet = "\u2026" + snippet
    if end < len(text):
        snippet = snippet + "\u2026"
    if len(snippet) > max_len:
        snippet = snippet[:max_len - 1].rstrip() + "\u2026"
    return snippet


def _resolve_primary_category(counts):
    if not counts:
        return "Unclassified"
    best = max(counts.values())
    top = [c for c, n in counts.items() if n == best]
    for c in CATEGORY_PRECEDENCE:
        if c in top:
            return c
    return sorted(top)[0]


def _build_theme_matrix_summary(themes, articles, article_theme_ids):
    s = {"total_themes": len(themes), "unique_themes": sum(1 for t in themes if t["article_count"] == 1),
         "shared_themes": sum(1 for t in themes if t["article_count"] >= 2), "dominant_theme_label": "",
         "dominant_theme_count": 0, "most_theme_rich_article_citation": "", "most_theme_rich_article_count": 0}
    if themes:
        dom = max(themes, key=lambda t: (t["article_count"], t["label"].lower()))
        s["dominant_theme_label"] = dom["label"]
        s["dominant_theme_count"] = dom["article_count"]
    for a in articles:
        n = len(article_theme_ids.get(a["id"], ()))
        if n > s["most_theme_rich_article_count"]:
            s["most_theme_rich_article_count"] = n
            s["most_theme_rich_article_citation"] = a["citation"]
    return s


def build_theme_matrix(articles, snippet_max_len=120, max_unique_themes=500):
    headers = [{"id": a["id"], "citation": a["citation"]} for a in articles]
    rows, theme_articles, theme_counts = {}, {}, {}
    evidence, article_theme_ids = {}, {}
    for a in articles:
        aid = a["id"]
        for field in THEME_GENERATION_FIELDS:
            value = a.get(field) or ""
            if not value.strip():
                continue
            for candidate in _split_into_candidates(value, field):
                key = _normalise_theme_key(candidate)
                if not key:
                    continue
                if key not in rows:
                    if len(rows) >= max_unique_themes:
                        continue
                    rows[key] = {"key": key, "label": candidate, "article_count": 0, "coverage_pct": 0.0,
                                 "primary_category": "Unclassified", "source_fields": set()}
                    theme_articles[key] = set()
                    theme_counts[key] = {}
                row = rows[key]
                row["source_fields"].add(field)
                theme_articles[key].add(aid)
                article_theme_ids.setdefault(aid, {})[key] = None
                cat = FIELD_TO_CATEGORY[field]
                theme_counts[key][cat] = theme_counts[key].get(cat, 0) + 1
                item = {"theme_label": row["label"], "field_name": field,
                        "snippet": _build_snippet(candidate, snippet_max_len), "full_text": value}
                cell = evidence.get((key, aid))
                if cell is None:
                    evidence[(key, aid)] = {"first_snippet": item["snippet"], "evidence_items": [item]}
                else:
                    cell["evidence_items"].append(item)
        for field in EVIDENCE_ONLY_FIELDS:
            value = a.get(field) or ""
            established = article_theme_ids.get(aid)
            if not value.strip() or not established:
                continue
            lowered = value.lower()
            for key in established:
                if key not in lowered:
                    continue
                cell = evidence[(key, aid)]
                item = {"theme_label": rows[key]["label"], "field_name": field,
                        "snippet": _build_match_snippet(value, key, snippet_max_len), "full_text": value}
                if not any(e["field_name"] == item["field_name"] and e["snippet"] == item["snippet"]
                           and e["full_text"] == item["full_text"] for e in cell["evidence_items"]):
                    cell["evidence_items"].append(item)
    total = len(articles)
    for key, row in rows.items():
        row["article_count"] = len(theme_articles[key])
        row["coverage_pct"] = round(row["article_count"] / total * 100.0, 1) if total else 0.0
        row["primary_category"] = _resolve_primary_category(theme_counts[key])
    themes = sorted(rows.values(), key=lambda r: r["label"].lower())
    return {"themes": themes, "articles": headers, "evidence_index": evidence,
            "summary": _build_theme_matrix_summary(themes, headers, article_theme_ids)}


def canonical(matrix):
    """The matrix as plain JSON values, cells ordered by (key, id): the form both sides write."""
    themes = [dict(t, source_fields=sorted(t["source_fields"])) for t in matrix["themes"]]
    cells = [{"key": k, "id": i, **matrix["evidence_index"][(k, i)]} for k, i in sorted(matrix["evidence_index"])]
    return {"themes": themes, "articles": matrix["articles"], "cells": cells, "summary": matrix["summary"]}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("articles")
    ap.add_argument("--expect", help="the native build's matrix of the same articles")
    ap.add_argument("--snippet-max-len", type=int, default=80)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    with open(args.articles, encoding="utf-8") as f:
        articles = json.load(f)
    build_theme_matrix(articles, args.snippet_max_len)  # warm-up
    best = float("inf")
    for _ in range(args.repeat):
        t0 = time.perf_counter()
        matrix = build_theme_matrix(articles, args.snippet_max_len)
        best = min(best, time.perf_counter() - t0)
    same = None
    if args.expect:
        with open(args.expect, encoding="utf-8") as f:
            same = json.load(f) == json.loads(json.dumps(canonical(matrix)))
    print(json.dumps({"articles": len(articles), "themes": len(matrix["themes"]), "cells": len(matrix["evidence_index"]),
                      "seconds": best, "same_as_native": same}))
    return 0 if same in (None, True) else 1


if __name__ == "__main__":
    sys.exit(main())
