"""A small JSON-RPC client for the functional tests, Python standard library only.

Replies are decoded keeping what the node's own JSON keeps and a plain dict would lose:
an object is a JSONObject, its members as (name, value) pairs in the order sent with
repeated names kept (a lookup by name takes the first, as the node does); integers stay
int and reals become decimal.Decimal, so 1 and 1.00000000 stay apart and amounts exact.
Requests are written the same way (JSONObject, Decimal), and raw bodies, headers and
bytes can be sent to test the server itself.

    node = RPCClient("127.0.0.1", port, "user", "password")
    node.getblockcount()                 # the result, or JSONRPCException
    node.call("getbalance", "", 6)
    node.batch([("help", []), ("nosuch", [])])   # the reply objects, in order
    node.post(b'{"method":"help"}', headers={"Connection": "close"})  # Response
    raw_exchange("127.0.0.1", port, b"GET / HTTP/1.0\\r\\n\\r\\n")    # bytes until close
"""

import base64
import decimal
import http.client
import json
import socket

__all__ = ["JSONObject", "JSONRPCException", "HTTPStatusError", "Response", "RPCClient",
           "dumps", "loads", "raw_exchange"]


class JSONObject:
    """A JSON object: its members as (name, value) pairs, in order, repeats kept.

    obj["name"] and obj.get("name") take the first member of that name; an integer
    index or a slice reaches the pairs themselves, and iterating yields the pairs. It is
    no list and no dict, so an object is never mistaken for an array.
    """

    __slots__ = ("pairs",)

    def __init__(self, pairs=()):
        self.pairs = list(pairs)

    def __getitem__(self, key):
        if isinstance(key, str):
            for name, value in self.pairs:
                if name == key:
                    return value
            raise KeyError(key)
        return self.pairs[key]

    def get(self, key, default=None):
        try:
            return self[key]
        except KeyError:
            return default

    def __contains__(self, key):
        return any(name == key for name, _ in self.pairs)

    def __iter__(self):
        return iter(self.pairs)

    def __len__(self):
        return len(self.pairs)

    def __eq__(self, other):
        return isinstance(other, JSONObject) and self.pairs == other.pairs

    def append(self, name, value):
        self.pairs.append((name, value))

    def names(self):
        return [name for name, _ in self.pairs]

    def get_all(self, key):
        return [value for name, value in self.pairs if name == key]

    def __repr__(self):
        return "JSONObject(%r)" % (self.pairs,)


def _refuse_constant(text):
    raise ValueError("not JSON: %s" % text)


def loads(text):
    """Decodes JSON text (str or bytes) into JSONObject, list, str, int, Decimal, bool, None."""
    if isinstance(text, (bytes, bytearray)):
        text = bytes(text).decode("utf-8", errors="surrogateescape")
    return json.loads(text, object_pairs_hook=JSONObject, parse_float=decimal.Decimal,
                      parse_constant=_refuse_constant)


def dumps(value):
    """Compact JSON text of a value; a JSONObject keeps its order and repeated names, a
    Decimal is written as its digits (a float as Python writes it)."""
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, decimal.Decimal):
        if not value.is_finite():
            raise ValueError("no JSON for %s" % value)
        return str(value) if "E" not in str(value) else format(value, "f")
    if isinstance(value, float):
        return json.dumps(value, allow_nan=False)
    if isinstance(value, str):
        return json.dumps(value, ensure_ascii=False)
    if isinstance(value, JSONObject):
        return "{" + ",".join(dumps(name) + ":" + dumps(item) for name, item in value.pairs) + "}"
    if isinstance(value, dict):
        return "{" + ",".join(dumps(name) + ":" + dumps(item) for name, item in value.items()) + "}"
    if isinstance(value, (list, tuple)):
        return "[" + ",".join(dumps(item) for item in value) + "]"
    raise TypeError("no JSON for %r" % (value,))


class JSONRPCException(Exception):
    """The node answered with a JSON-RPC error object."""

    def __init__(self, error, http_status=None):
        self.error = error
        self.code = error.get("code") if isinstance(error, JSONObject) else None
        self.message = error.get("message") if isinstance(error, JSONObject) else None
        self.http_status = http_status
        super().__init__("%s (%s)" % (self.message, self.code))


class HTTPStatusError(Exception):
    """An HTTP reply that carries no JSON-RPC answer (401, 403, a body that is no JSON...)."""

    def __init__(self, response):
        self.response = response
        self.status = response.status
        super().__init__("HTTP %d %s: %r" % (response.status, response.reason, response.body[:200]))


class Response:
    """One HTTP reply: status, reason, headers as (name, value) pairs, the body's bytes,
    and the decoded body (None when it is no JSON)."""

    def __init__(self, status, reason, headers, body):
        self.status = status
        self.reason = reason
        self.headers = headers
        self.body = body
        try:
            self.json = loads(body) if body else None
        except ValueError:
            self.json = None

    def header(self, name, default=None):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return default


class RPCClient:
    """A client of one node. The connection is kept open between calls while the node
    keeps it (HTTP/1.1 keep-alive) and opened again when the node closed it."""

    def __init__(self, host, port, user=None, password=None, timeout=60):
        self.host = host
        self.port = port
        self.timeout = timeout
        self.auth = None
        if user is not None or password is not None:
            userpass = "%s:%s" % (user or "", password or "")
            self.auth = "Basic " + base64.b64encode(userpass.encode("utf-8")).decode("ascii")
        self._conn = None
        self._id = 0
        self.connections_opened = 0

    def close(self):
        if self._conn is not None:
            self._conn.close()
            self._conn = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def post(self, body, headers=None, path="/", method="POST", auth=True):
        """Sends one request with the body (bytes or str) as it is; returns the Response."""
        if isinstance(body, str):
            body = body.encode("utf-8")
        send_headers = {"Content-Type": "application/json"}
        if auth and self.auth is not None:
            send_headers["Authorization"] = self.auth
        send_headers.update(headers or {})
        for attempt in (0, 1):
            fresh = self._conn is None
            if fresh:
                self._conn = http.client.HTTPConnection(self.host, self.port, timeout=self.timeout)
                self.connections_opened += 1
            try:
                self._conn.request(method, path, body=body, headers=send_headers)
                reply = self._conn.getresponse()
                data = reply.read()
            except (http.client.RemoteDisconnected, BrokenPipeError, ConnectionResetError):
                # A kept connection the node has closed meanwhile: once more on a new one.
                self.close()
                if fresh or attempt == 1:
                    raise
                continue
            response = Response(reply.status, reply.reason, reply.getheaders(), data)
            if reply.will_close:
                self.close()
            return response

    def _answer(self, response):
        reply = response.json
        if response.status not in (200, 400, 404, 500) or not isinstance(reply, JSONObject):
            raise HTTPStatusError(response)
        return reply

    def call(self, method, *params):
        """Runs one command; its result, or JSONRPCException with the node's error."""
        self._id += 1
        request = JSONObject([("method", method), ("params", list(params)), ("id", self._id)])
        response = self.post(dumps(request))
        reply = self._answer(response)
        error = reply.get("error")
        if error is not None:
            raise JSONRPCException(error, response.status)
        return reply.get("result")

    def batch(self, calls):
        """Runs [(method, [params]), ...] as one batch; the reply objects in order."""
        requests = []
        for method, params in calls:
            self._id += 1
            requests.append(JSONObject([("method", method), ("params", list(params)), ("id", self._id)]))
        response = self.post(dumps(requests))
        if response.status != 200 or not isinstance(response.json, list):
            raise HTTPStatusError(response)
        return response.json

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return lambda *params: self.call(name, *params)


def raw_exchange(host, port, data, timeout=10, half_close=False):
    """Sends bytes on a new connection and returns every byte that comes back until the
    node closes it (or the time-out passes)."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as sock:
        sock.settimeout(timeout)
        sock.connect((host, port))
        sock.sendall(data)
        if half_close:
            sock.shutdown(socket.SHUT_WR)
        received = b""
        try:
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                received += chunk
        except (socket.timeout, ConnectionResetError):
            pass
        return received
