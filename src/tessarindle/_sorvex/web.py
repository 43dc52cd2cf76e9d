"""Web-request utilities.

This package works offline: :func:`http_get` never opens a connection and
always raises :class:`WebError`.
"""


class WebError(Exception):
    """Failure of a web request."""


def http_get(*args, **kwargs):
    raise WebError("Network access is not available: sorvex works offline.")
