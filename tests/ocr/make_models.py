#!/usr/bin/python3
"""Writes tiny OCR models of the same contract as the real ones, for tests.

Detection marks pixels whose darkest channel is dark and widens the marks
across, so the letters of a word merge. Recognition reads the colour of each
8-pixel step in the middle rows of a crop: the channels that are dark name
the class, so a test picture spells a word in coloured bands.

Usage: make_models.py OUT_DIR
(writes OUT_DIR/good, wrong_classes, wrong_detection, no_dictionary)
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]

# Classes in order: blank, the dictionary entries, space. Each has the set of
# dark input planes (B, G, R) that names it.
DICTIONARY = ["c", "i", "t", "a", "z"]
PATTERNS = {
    "blank": (0, 0, 0),
    "c": (0, 0, 1),  # red plane dark: cyan
    "i": (0, 1, 0),  # green plane dark: magenta
    "t": (1, 0, 0),  # blue plane dark: yellow
    "a": (0, 1, 1),  # blue
    "z": (1, 1, 1),  # black, and the mid grey of padding
    "space": (1, 0, 1),  # green
}


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def detection(channels=1):
    mean = np.array([0.485, 0.456, 0.406], np.float32).reshape(1, 3, 1, 1)
    std = np.array([0.229, 0.224, 0.225], np.float32).reshape(1, 3, 1, 1)
    nodes = [
        helper.make_node("Mul", ["x", "std"], ["scaled"]),
        helper.make_node("Add", ["scaled", "mean"], ["plain"]),  # back to 0..1
        helper.make_node("ReduceMin", ["plain"], ["darkest"], axes=[1], keepdims=1),
        helper.make_node("Sub", ["half", "darkest"], ["dark"]),
        helper.make_node("Mul", ["dark", "sharp"], ["logit"]),
        helper.make_node("Sigmoid", ["logit"], ["marks"]),
        helper.make_node("MaxPool", ["marks"], ["merged" if channels == 1 else "one"],
                         kernel_shape=[1, 7], pads=[0, 3, 0, 3], strides=[1, 1]),
    ]
    if channels != 1:
        nodes.append(helper.make_node("Concat", ["one"] * channels, ["merged"], axis=1))
    graph = helper.make_graph(
        nodes, "detection",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["n", 3, "h", "w"])],
        [helper.make_tensor_value_info("merged", TensorProto.FLOAT, ["n", channels, "h", "w"])],
        [const("mean", mean), const("std", std), const("half", np.float32(0.5)),
         const("sharp", np.float32(40.0))])
    return helper.make_model(graph, opset_imports=OPSET)


def recognition(extra_classes=0, dictionary=True):
    names = ["blank"] + DICTIONARY + ["space"]
    signs = np.array([[2.0 * b - 1.0 for b in PATTERNS[n]] for n in names], np.float32).T  # [3, C]
    if extra_classes:
        signs = np.concatenate([signs, -np.ones((3, extra_classes), np.float32)], axis=1)
    bias = np.zeros(signs.shape[1], np.float32)
    bias[names.index("z")] = 1.0  # mid grey (all planes at 0) reads as "z"
    nodes = [
        helper.make_node("Slice", ["x", "rows_from", "rows_to", "rows_axis"], ["middle"]),
        helper.make_node("Neg", ["middle"], ["darkness"]),
        helper.make_node("MaxPool", ["darkness"], ["steps"], kernel_shape=[8, 8], strides=[8, 8], ceil_mode=1),
        helper.make_node("Reshape", ["steps", "flat"], ["planes"]),
        helper.make_node("Transpose", ["planes"], ["per_step"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["per_step", "signs"], ["match"]),
        helper.make_node("Mul", ["match", "sharp"], ["scaled"]),
        helper.make_node("Add", ["scaled", "bias"], ["logits"]),
        helper.make_node("Softmax", ["logits"], ["probs"], axis=2),
    ]
    graph = helper.make_graph(
        nodes, "recognition",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["n", 3, 48, "w"])],
        [helper.make_tensor_value_info("probs", TensorProto.FLOAT, ["n", "t", signs.shape[1]])],
        [const("rows_from", np.array([20], np.int64)), const("rows_to", np.array([28], np.int64)),
         const("rows_axis", np.array([2], np.int64)), const("flat", np.array([0, 3, -1], np.int64)),
         const("signs", signs), const("sharp", np.float32(10.0)), const("bias", bias)])
    model = helper.make_model(graph, opset_imports=OPSET)
    if dictionary:
        entry = model.metadata_props.add()
        entry.key = "character"
        entry.value = "\n".join(DICTIONARY)
    return model


def write(folder, det, rec):
    os.makedirs(folder, exist_ok=True)
    onnx.checker.check_model(det)
    onnx.checker.check_model(rec)
    onnx.save(det, os.path.join(folder, "text-detection.onnx"))
    onnx.save(rec, os.path.join(folder, "text-recognition.onnx"))


def main():
    out = sys.argv[1]
    write(os.path.join(out, "good"), detection(), recognition())
    write(os.path.join(out, "wrong_classes"), detection(), recognition(extra_classes=1))
    write(os.path.join(out, "wrong_detection"), detection(channels=2), recognition())
    write(os.path.join(out, "no_dictionary"), detection(), recognition(dictionary=False))


if __name__ == "__main__":
    main()
