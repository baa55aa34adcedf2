"""Report segmentation and claim classification (compiled module)."""

import re
from collections.abc import Sequence

from vorlane_core.types import Claim as Claim, ModelLimits as ModelLimits, UnitRecord as UnitRecord

ABBR: tuple[str, ...]
KINDS: tuple[str, ...]

DATE_RE: re.Pattern[str]
VERSION_RE: re.Pattern[str]
DIM_RE: re.Pattern[str]
TIME_RE: re.Pattern[str]
PATH_RE: re.Pattern[str]
KEYVAL_RE: re.Pattern[str]
NUM_RE: re.Pattern[str]
CODE_RE: re.Pattern[str]
NON_CLAIM_RE: re.Pattern[str]
INTENT_RE: re.Pattern[str]
WORK_VERB_RE: re.Pattern[str]
IMPERATIVE_RE: re.Pattern[str]
RUN_VERB_RE: re.Pattern[str]
EDIT_VERB_RE: re.Pattern[str]
NEGATED_RE: re.Pattern[str]
CMD_WORD_RE: re.Pattern[str]

CLASSIFY_PROMPT: str
# Read once at import from VESKARD_LLM_URL / VESKARD_LLM_MODEL (a set but
# empty variable is used as set); read again by every call, so they may be
# reassigned.
LLM_URL: str
LLM_MODEL: str
# The limits of a model request, read by every call; set them with
# set_model_limits (which checks them) rather than directly.
_TIMEOUT: float
_DEADLINE: float
_MAX_REPLY_BYTES: int

def set_model_limits(
    timeout: float | None = None, deadline: float | None = None, max_reply_bytes: int | None = None
) -> ModelLimits:
    """Sets the limits of every later model request; returns the previous
    ones (``set_model_limits(**previous)`` restores them).  None leaves a
    limit as it is.

    timeout: seconds of silence allowed while connecting, sending or
    waiting for the reply (default 300).  deadline: seconds for the whole
    request, however steadily the reply comes (default 300).
    max_reply_bytes: largest reply body read (default 16 MiB).  A value that
    is not usable raises ValueError or TypeError and changes nothing.
    """

def masked_url(url: str) -> str:
    """``url`` as the model errors show it: a password in it as ***
    (``http://user:***@host/...``), user information without a password as
    *** entirely; anything else unchanged."""

def cancel_model_requests() -> None:
    """Stops every model request in flight, in any thread, within about
    10 ms; each raises KeyboardInterrupt in its own thread.  Requests
    started afterwards are not affected."""

class ModelEndpointError(OSError):
    """The model endpoint could not be used (refused, unresolvable, bad URL,
    connection dropped).  ``url`` and the message show the URL through
    masked_url."""
    url: str

class ModelHTTPError(ModelEndpointError):
    """The endpoint answered with an HTTP error status."""
    status: int

class ModelTimeoutError(ModelEndpointError, TimeoutError):
    """No data from the endpoint within the time-out, or no complete reply
    within the deadline (300 s each by default)."""

class ModelReplyTooLargeError(ModelEndpointError):
    """The reply was larger than max_reply_bytes (16 MiB by default), as
    announced or as received; ``limit`` holds that limit."""
    limit: int

def split_units(final: str) -> list[str]:
    """The report's Units, in order, without near-duplicates.  TypeError for a non-str."""

def literal_targets(unit: str) -> list[str]:
    """The literal strings of one Unit, in their fixed order, de-duplicated."""

def strong_kind(unit: str) -> str | None:
    """"command_ran", "file_changed" or None."""

def heuristic_kind(unit: str) -> str:
    """One of KINDS, from word patterns alone."""

def classify_units(units: Sequence[str]) -> list[UnitRecord]:
    """Classifies all Units with one request to the model at LLM_URL.

    Raises ModelEndpointError / ModelHTTPError / ModelTimeoutError /
    ModelReplyTooLargeError (all OSError) when the model cannot answer
    within the limits, KeyError, IndexError, TypeError or ValueError naming
    what is missing or wrong in a malformed reply, and KeyboardInterrupt on
    Ctrl-C (or cancel_model_requests) while it waits or reads.  An answer
    that is not valid JSON is not an error: the heuristics classify every
    Unit.
    """

def extract_claims(final: str, use_llm: object = True) -> list[Claim]:
    """One Claim per Unit of the report; the model is asked only when
    ``use_llm`` is truthy and there is at least one Unit.  Model errors
    propagate as in classify_units."""

def _strip_fences(text: str) -> str: ...
def _sentences(par: str) -> list[str]: ...
def _tidy(x: str) -> str: ...
def _inspection_record(unit: str) -> str: ...
def _set_timeout(seconds: float) -> float: ...
def _request_body(units: Sequence[str], model: str) -> str: ...
def _merge_classification(units: Sequence[str], answer: str) -> list[UnitRecord]: ...
