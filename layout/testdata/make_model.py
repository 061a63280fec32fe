#!/usr/bin/env python3
"""Writes small layout models for the engine's tests and benchmark.

Usage: make_model.py SPEC_JSON OUT_PATH

SPEC_JSON kinds:
  {"kind": "constant", "outputs": [{"dtype": "int64"|"float"|"double", "shape": [...], "values": [...]}, ...]}
      every output a constant; the inputs are taken but unused.
  {"kind": "echo", "labels": [...], "boxes": [[x1, y1, x2, y2], ...]}
      scores are the means of the image's three channels (red, green, blue),
      so a test can read back what the engine fed in.
  {"kind": "conv", "channels": 32, "strides": [2, 1, 2, 1, 2]}
      a few real convolutions at 640 x 640 and constant detections, for timing.
  {"kind": "garbage"}: bytes that are not a model.
Every model is padded past 1 MiB with a long doc string unless "pad" is false;
"size" pads it to exactly that many bytes.
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

DTYPES = {"int64": np.int64, "float": np.float32, "double": np.float64}


def inputs():
    return [
        helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, 640, 640]),
        helper.make_tensor_value_info("orig_target_sizes", TensorProto.INT64, [1, 2]),
    ]


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(array, name + "_value"))


def out_info(name, array):
    return helper.make_tensor_value_info(name, onnx.mapping.NP_TYPE_TO_TENSOR_TYPE[array.dtype], list(array.shape))


def constant_graph(spec):
    nodes, outs = [], []
    for i, o in enumerate(spec["outputs"]):
        arr = np.array(o["values"], dtype=DTYPES[o["dtype"]]).reshape(o["shape"])
        name = "out%d" % i
        nodes.append(const(name, arr))
        outs.append(out_info(name, arr))
    return helper.make_graph(nodes, "constant", inputs(), outs)


def echo_graph(spec):
    labels = np.array([spec["labels"]], dtype=np.int64)
    boxes = np.array([spec["boxes"]], dtype=np.float32)
    nodes = [
        const("labels", labels),
        const("boxes", boxes),
        helper.make_node("ReduceMean", ["images"], ["means"], axes=[2, 3], keepdims=0),
        helper.make_node("Identity", ["means"], ["scores"]),
    ]
    outs = [out_info("labels", labels), out_info("boxes", boxes),
            helper.make_tensor_value_info("scores", TensorProto.FLOAT, [1, 3])]
    return helper.make_graph(nodes, "echo", inputs(), outs)


def conv_graph(spec):
    c = int(spec.get("channels", 32))
    rng = np.random.default_rng(1)
    inits, nodes, prev, cin = [], [], "images", 3
    for i, stride in enumerate(spec.get("strides", [2, 1, 2, 1, 2])):
        w = (rng.standard_normal((c, cin, 3, 3)) * 0.1).astype(np.float32)
        inits.append(numpy_helper.from_array(w, "w%d" % i))
        nodes.append(helper.make_node("Conv", [prev, "w%d" % i], ["c%d" % i], pads=[1, 1, 1, 1], strides=[stride, stride]))
        nodes.append(helper.make_node("Relu", ["c%d" % i], ["r%d" % i]))
        prev, cin = "r%d" % i, c
    nodes.append(helper.make_node("ReduceMean", [prev], ["pooled"], axes=[1, 2, 3], keepdims=0))
    nodes.append(helper.make_node("Sigmoid", ["pooled"], ["scores"]))
    labels = np.array([6], dtype=np.int64)
    boxes = np.array([[100, 100, 300, 300]], dtype=np.float32)
    nodes += [const("labels", labels), const("boxes", boxes)]
    outs = [out_info("labels", labels), out_info("boxes", boxes),
            helper.make_tensor_value_info("scores", TensorProto.FLOAT, [1])]
    return helper.make_graph(nodes, "conv", inputs(), outs, initializer=inits)


def main():
    spec = json.loads(sys.argv[1])
    out = sys.argv[2]
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    if spec["kind"] == "garbage":
        with open(out, "wb") as f:
            f.write(b"not a model " * 100000)
        return
    graph = {"constant": constant_graph, "echo": echo_graph, "conv": conv_graph}[spec["kind"]](spec)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="quorvel-tests")
    model.ir_version = 7
    if spec.get("pad", True):
        model.doc_string = "p" * 1100000
    onnx.checker.check_model(model)
    if "size" in spec:  # exactly this many bytes: adjust the padding until it fits
        for _ in range(8):
            missing = spec["size"] - len(model.SerializeToString())
            if missing == 0:
                break
            model.doc_string = "p" * (len(model.doc_string) + missing)
        assert len(model.SerializeToString()) == spec["size"], "cannot pad to the size asked"
    onnx.save(model, out)


if __name__ == "__main__":
    main()
