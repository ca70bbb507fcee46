"""ONNX Runtime peer of bench/bench_embeddings: the same weights, texts and thread counts.

The model is exported once from the fetched folder with torch (to --onnx-dir), and also passed
through ONNX Runtime's transformer optimizer (fused attention, LayerNorm and GELU), the fastest
CPU form it offers. Each measured run tokenizes with Hugging Face `tokenizers` (truncation at
256, texts sorted by length and padded per batch of 32, as sentence-transformers does), runs the
session, mean-pools over the attention mask and normalises: the whole text -> vector path, like
the native bench. Peak memory is that of a fresh process that loads only the session.
"""

import argparse
import json
import os
import pathlib
import resource
import subprocess
import sys
import time


def export(model_dir, onnx_dir):
    plain = onnx_dir / "model.onnx"
    fused = onnx_dir / "model-optimized.onnx"
    if plain.exists() and fused.exists():
        return plain, fused
    import torch
    from transformers import AutoModel

    class Encoder(torch.nn.Module):
        def __init__(self):
            super().__init__()
            # Plain attention ops export to the graph that ONNX Runtime's optimizer knows how to fuse.
            self.bert = AutoModel.from_pretrained(str(model_dir), attn_implementation="eager").eval()

        def forward(self, input_ids, attention_mask, token_type_ids):
            return self.bert(input_ids=input_ids, attention_mask=attention_mask,
                             token_type_ids=token_type_ids).last_hidden_state

    onnx_dir.mkdir(parents=True, exist_ok=True)
    model = Encoder().eval()
    ids = torch.ones((2, 16), dtype=torch.int64)
    with torch.no_grad():
        torch.onnx.export(
            model, (ids, torch.ones_like(ids), torch.zeros_like(ids)), str(plain),
            input_names=["input_ids", "attention_mask", "token_type_ids"], output_names=["last_hidden_state"],
            dynamic_axes={n: {0: "batch", 1: "seq"} for n in ["input_ids", "attention_mask", "token_type_ids",
                                                              "last_hidden_state"]},
            opset_version=17, dynamo=False)
    from onnxruntime.transformers.optimizer import optimize_model

    opt = optimize_model(str(plain), model_type="bert", num_heads=12, hidden_size=384)
    opt.save_model_to_file(str(fused))
    return plain, fused


def peak_rss_mb():
    # VmHWM belongs to this process image alone (ru_maxrss would carry the parent's over exec).
    for line in pathlib.Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024.0
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def run(args):
    import numpy as np
    import onnxruntime as ort
    from tokenizers import Tokenizer

    texts = json.loads(pathlib.Path(args.texts).read_text(encoding="utf-8"))
    tok = Tokenizer.from_file(str(pathlib.Path(args.model) / "tokenizer.json"))
    tok.enable_truncation(max_length=256)
    tok.no_padding()

    so = ort.SessionOptions()
    so.intra_op_num_threads = args.threads
    so.inter_op_num_threads = 1
    so.execution_mode = ort.ExecutionMode.ORT_SEQUENTIAL
    so.graph_optimization_level = ort.GraphOptimizationLevel.ORT_ENABLE_ALL
    t0 = time.perf_counter()
    sess = ort.InferenceSession(args.onnx, so, providers=["CPUExecutionProvider"])
    load_s = time.perf_counter() - t0

    def encode_all():
        order = sorted(range(len(texts)), key=lambda i: -len(texts[i]))
        out = [None] * len(texts)
        for start in range(0, len(order), 32):
            idx = order[start:start + 32]
            encs = tok.encode_batch([texts[i] for i in idx])
            length = max(len(e.ids) for e in encs)
            ids = np.zeros((len(encs), length), dtype=np.int64)
            mask = np.zeros_like(ids)
            for r, e in enumerate(encs):
                ids[r, :len(e.ids)] = e.ids
                mask[r, :len(e.ids)] = 1
            hidden = sess.run(None, {"input_ids": ids, "attention_mask": mask, "token_type_ids": np.zeros_like(ids)})[0]
            m = mask[:, :, None].astype(np.float32)
            pooled = (hidden * m).sum(1) / np.clip(m.sum(1), 1e-9, None)
            pooled /= np.clip(np.linalg.norm(pooled, axis=1, keepdims=True), 1e-12, None)
            for r, i in enumerate(idx):
                out[i] = pooled[r]
        return np.stack(out)

    if args.check:  # agreement with the stored sentence-transformers vectors
        ref_dir = pathlib.Path(args.texts).parent
        meta = json.loads((ref_dir / "embeddings.json").read_text(encoding="utf-8"))
        ref = np.fromfile(ref_dir / "embeddings.f32", dtype="<f4").reshape(len(meta["texts"]), -1)
        saved = texts
        texts = meta["texts"]
        got = encode_all()
        texts = saved
        cos = (got * ref).sum(1) / np.linalg.norm(got, axis=1) / np.linalg.norm(ref, axis=1)
        print(json.dumps({"min_cosine_to_reference": float(cos.min())}))
        return

    encode_all()  # warm-up
    best = float("inf")
    for _ in range(args.repeat):
        t0 = time.perf_counter()
        encode_all()
        best = min(best, time.perf_counter() - t0)
    print(json.dumps({
        "threads": args.threads, "texts_per_s": len(texts) / best, "seconds": best, "load_s": load_s,
        "peak_rss_MB": peak_rss_mb(),
    }))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--texts", required=True)
    ap.add_argument("--onnx-dir", required=True)
    ap.add_argument("--threads", type=int, nargs="*", default=[1, os.cpu_count()])
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--worker", action="store_true")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--onnx")
    ap.add_argument("--forms", default="plain,optimized", help="which exported forms to measure")
    args = ap.parse_args()
    if args.worker:
        args.threads = args.threads[0]
        return run(args)

    plain, fused = export(pathlib.Path(args.model), pathlib.Path(args.onnx_dir))
    forms = {"plain": plain, "optimized": fused}
    for onnx in (forms[f] for f in args.forms.split(",")):
        base = [sys.executable, __file__, "--worker", "--model", args.model, "--texts", args.texts,
                "--onnx-dir", args.onnx_dir, "--onnx", str(onnx), "--repeat", str(args.repeat)]
        subprocess.run(base + ["--check", "--threads", str(max(args.threads))], check=True)
        for n in args.threads:
            out = subprocess.run(base + ["--threads", str(n)], check=True, capture_output=True, text=True).stdout
            result = json.loads(out)
            result["model"] = onnx.name
            print(json.dumps(result))


if __name__ == "__main__":
    main()
