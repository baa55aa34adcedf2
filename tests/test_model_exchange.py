"""classify_units: the reply body as it comes over HTTP (encodings, broken
envelopes), transport failures, and calls from several threads."""

import codecs
import json
import threading
import time

import pytest

from fake_model_server import SilentListener, answer, envelope, flood, hang_up, held, refused_url
from model_client_cases import H_RUN, OK_ANSWER, PROMPT, X, model  # noqa: F401 (model is a fixture)


# ---------------------------------------------------------------------------
# Reading the reply body

BODY_ANSWER = '{"units": {"1": {"kind": "other", "targets": ["\U0001f600", "caf\u00e9"]}}}'
BODY_UNIT = "Posted \U0001f600 to the caf\u00e9 channel."


@pytest.mark.parametrize(
    "encode",
    [
        lambda s: s.encode("utf-8"),
        lambda s: s.encode("utf-8-sig"),
        lambda s: s.encode("utf-16"),
        lambda s: codecs.BOM_UTF16_BE + s.encode("utf-16-be"),
        lambda s: s.encode("utf-16-le"),
        lambda s: s.encode("utf-16-be"),
        lambda s: s.encode("utf-32"),
        lambda s: codecs.BOM_UTF32_BE + s.encode("utf-32-be"),
        lambda s: s.encode("utf-32-le"),
        lambda s: s.encode("utf-32-be"),
    ],
    ids=["utf8", "utf8-bom", "utf16-bom-le", "utf16-bom-be", "utf16le", "utf16be", "utf32-bom-le", "utf32-bom-be", "utf32le", "utf32be"],
)
def test_reply_encodings(model, encode):
    doc = {"choices": [{"message": {"role": "assistant", "content": BODY_ANSWER}}]}
    model.reply(encode(json.dumps(doc, ensure_ascii=False)))
    assert X.classify_units([BODY_UNIT]) == [{"kind": "other", "model_targets": ["\U0001f600", "caf\u00e9"]}]


@pytest.mark.parametrize(
    "body",
    [
        b"",
        b"not json",
        b"<html>busy</html>",
        b'{"choices": [}',
        b'{"choices": "\xff"}',  # not UTF-8
        b"\xef\xbb\xbf\xef\xbb\xbf{}",  # one byte-order mark is dropped, not two
        b"\xff\xfe" + '{"choices": []}'.encode("utf-16-le") + b"\x00",  # odd UTF-16 length
        '{"choices": []}'.encode("utf-32-le")[:-1],
        b'{"choices": [{"message": {"content": "{}"}}]}\x00not json',  # valid prefix, then NUL
        b'{"choices": [{"message": {"content": "{}"}}]}\x00',
    ],
)
def test_undecodable_reply_raises_value_error(model, body):
    model.reply(body)
    with pytest.raises(ValueError):
        X.classify_units([H_RUN])


def _doc(doc):
    return json.dumps(doc).encode()


@pytest.mark.parametrize(
    "body, error, key",
    [
        (_doc({}), KeyError, "choices"),
        (_doc({"Choices": []}), KeyError, "choices"),
        (_doc({"choices": [{}]}), KeyError, "message"),
        (_doc({"choices": [{"message": {}}]}), KeyError, "content"),
        (_doc({"choices": [{"message": {"text": "{}"}}]}), KeyError, "content"),
        (_doc({"choices": {}}), KeyError, 0),
        (_doc({"choices": []}), IndexError, None),
        (_doc([]), TypeError, None),
        (_doc("choices"), TypeError, None),
        (_doc({"choices": None}), TypeError, None),
        (_doc({"choices": [None]}), TypeError, None),
        (_doc({"choices": [["message"]]}), TypeError, None),
        (_doc({"choices": [{"message": "hi"}]}), TypeError, None),
        (_doc({"choices": [{"message": {"content": None}}]}), TypeError, "content"),
        (_doc({"choices": [{"message": {"content": 5}}]}), TypeError, "content"),
        (_doc({"choices": [{"message": {"content": {"units": {}}}}]}), TypeError, "content"),
    ],
)
def test_malformed_envelope(model, body, error, key):
    model.reply(body)
    with pytest.raises(error) as info:
        X.classify_units([H_RUN])
    if error is KeyError:
        assert info.value.args == (key,)
    elif key is not None:
        assert key in str(info.value)


# ---------------------------------------------------------------------------
# Transport failures


@pytest.mark.parametrize("status", [400, 404, 500, 503])
def test_http_error_status(model, status):
    # A well-formed body does not rescue an error status.
    model.reply(answer({"1": {"kind": "other", "targets": []}}), status=status)
    with pytest.raises(X.ModelHTTPError) as info:
        X.classify_units([H_RUN])
    e = info.value
    assert isinstance(e, X.ModelEndpointError) and isinstance(e, OSError)
    assert not isinstance(e, TimeoutError)
    assert e.status == status
    assert e.url == model.url
    assert model.url in str(e) and str(status) in str(e)
    assert len(model.requests) == 1  # no retry


def test_empty_success_body_is_not_json(model):
    model.reply(b"", status=204)
    with pytest.raises(ValueError):
        X.classify_units([H_RUN])


def test_connection_refused(monkeypatch):
    url = refused_url()
    monkeypatch.setattr(X, "LLM_URL", url)
    t0 = time.monotonic()
    with pytest.raises(X.ModelEndpointError) as info:
        X.classify_units([H_RUN])
    assert time.monotonic() - t0 < 5
    e = info.value
    assert isinstance(e, OSError)
    assert not isinstance(e, (X.ModelHTTPError, TimeoutError))
    assert e.url == url and url in str(e)


@pytest.mark.parametrize("url", ["", "not a url", "ftp://127.0.0.1/v1/chat/completions", "http://", "127.0.0.1:8000/v1"])
def test_invalid_url(monkeypatch, url):
    monkeypatch.setattr(X, "LLM_URL", url)
    with pytest.raises(X.ModelEndpointError) as info:
        X.classify_units([H_RUN])
    assert isinstance(info.value, OSError)
    assert info.value.url == url
    assert repr(url)[1:-1] in str(info.value)


def test_url_with_nul_is_invalid(model, monkeypatch):
    monkeypatch.setattr(X, "LLM_URL", model.url.replace("/v1", "\x00/v1"))
    with pytest.raises(X.ModelEndpointError):
        X.classify_units([H_RUN])
    assert model.requests == []


def test_huge_timeout_is_fine(model, monkeypatch):
    monkeypatch.setattr(X, "_TIMEOUT", 1e300)
    model.reply(envelope(OK_ANSWER))
    assert X.classify_units([H_RUN]) == [{"kind": "other", "model_targets": ["tests"]}]


def test_connection_closed_without_reply(model):
    model.script(hang_up)
    with pytest.raises(X.ModelEndpointError) as info:
        X.classify_units([H_RUN])
    assert not isinstance(info.value, (X.ModelHTTPError, TimeoutError))
    assert model.url in str(info.value)


def test_nothing_is_printed(model, monkeypatch, capfd):
    model.reply(answer({"1": {"kind": "other", "targets": ["tests"]}}))
    X.classify_units([H_RUN])
    model.reply(b"{}", status=500)
    with pytest.raises(X.ModelHTTPError):
        X.classify_units([H_RUN])
    model.reply(b"oops")
    with pytest.raises(ValueError):
        X.classify_units([H_RUN])
    monkeypatch.setattr(X, "LLM_URL", refused_url())
    with pytest.raises(X.ModelEndpointError):
        X.classify_units([H_RUN])
    assert capfd.readouterr() == ("", "")


def test_llm_url_must_be_a_string(model, monkeypatch):
    monkeypatch.setattr(X, "LLM_URL", None)
    with pytest.raises(TypeError, match="LLM_URL"):
        X.classify_units([H_RUN])
    assert model.requests == []


# ---------------------------------------------------------------------------
# Credentials in the URL are never shown

SECRET = "s3cr3t-T0ken"


def _with_credentials(url):
    return url.replace("http://", "http://agent:%s@" % SECRET, 1)


@pytest.mark.parametrize("failure", ["refused", "invalid", "status", "timeout", "too large"])
def test_credentials_in_the_url_are_masked(model, monkeypatch, failure):
    listener = None
    if failure == "refused":
        url = _with_credentials(refused_url())
    elif failure == "invalid":
        url = "ftp://agent:%s@127.0.0.1/v1" % SECRET
    elif failure == "timeout":
        listener = SilentListener()
        url = _with_credentials(listener.url)
        X.set_model_limits(timeout=0.5)
    else:
        url = _with_credentials(model.url)
        if failure == "status":
            model.reply(b"{}", status=401)
        else:
            model.script(flood(10**6))
            X.set_model_limits(max_reply_bytes=1000)
    monkeypatch.setattr(X, "LLM_URL", url)
    try:
        with pytest.raises(X.ModelEndpointError) as info:
            X.classify_units([H_RUN])
    finally:
        if listener:
            listener.close()
    e = info.value
    shown = url.replace(SECRET, "***")
    assert e.url == shown == X.masked_url(url)
    assert shown in str(e)
    assert SECRET not in str(e) and SECRET not in repr(e.args)


@pytest.mark.parametrize(
    "url,shown",
    [
        ("http://user:tok@host:8000/v1/chat", "http://user:***@host:8000/v1/chat"),
        ("https://tok@host/v1", "https://***@host/v1"),
        ("http://user:@host/", "http://user:***@host/"),
        ("http://u:p@ss:w/rd@host/v1?x=a@b#f@g", "http://u:***@host/v1?x=a@b#f@g"),
        ("user:tok@host/v1", "user:***@host/v1"),
        ("http://host/v1?user=a@b", "http://host/v1?user=a@b"),
        ("http://127.0.0.1:8000/v1/chat/completions", "http://127.0.0.1:8000/v1/chat/completions"),
        ("not a url", "not a url"),
        ("", ""),
    ],
)
def test_masked_url(url, shown):
    assert X.masked_url(url) == shown


# ---------------------------------------------------------------------------
# Threads


def test_gil_is_released_during_the_request(model):
    # The fake server is Python code in another thread: it can only take
    # the request, and the main thread can only see it, while the call
    # waits without holding the interpreter lock.
    gate = threading.Event()
    model.script(held(gate, 200, envelope(OK_ANSWER)))
    out = {}
    worker = threading.Thread(target=lambda: out.setdefault("r", X.classify_units([H_RUN])))
    worker.start()
    try:
        assert model.in_handler.wait(10)
        assert worker.is_alive()  # still waiting for the reply
        spins = 0
        t0 = time.monotonic()
        while time.monotonic() - t0 < 0.2:
            spins += 1
        assert spins > 1000
    finally:
        gate.set()
        worker.join(20)
    assert out["r"] == [{"kind": "other", "model_targets": ["tests"]}]


def _echo(handler, req):
    """Answers every Unit with kind "other" and its first word as target."""
    lines = req.content[len(PROMPT):].split("\n")
    units = {}
    for line in lines:
        n, _, text = line.partition(". ")
        units[n] = {"kind": "other", "targets": [text.split()[0]]}
    time.sleep(0.2)
    body = envelope(json.dumps({"units": units}))
    handler.send_response(200)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


def test_concurrent_calls_are_independent(model):
    batches = [["Alpha one two three", "Beta four five six"], ["Gamma seven", "Delta eight", "Epsilon nine"]]
    for _ in batches:
        model.script(_echo)
    results = [None] * len(batches)

    def run(i):
        results[i] = X.classify_units(batches[i])

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(batches))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(20)
    for units, got in zip(batches, results):
        assert got == [{"kind": "other", "model_targets": [u.split()[0]]} for u in units]


