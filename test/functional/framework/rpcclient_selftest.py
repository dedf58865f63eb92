#!/usr/bin/env python3
"""Checks the functional tests' JSON-RPC client without a node: against a small HTTP
server in this process that checks the credentials and answers with fixed texts."""

import decimal
import http.server
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from rpcclient import (HTTPStatusError, JSONObject, JSONRPCException, RPCClient, dumps,  # noqa: E402
                       loads, raw_exchange)

AUTH = "Basic dXNlcjpwYXNz"  # user:pass

# Method -> (HTTP status, reply text); "{id}" becomes the request's id.
REPLIES = {
    "dup": (200, '{"result":{"a":1,"a":2.50000000,"b":[1,2.0,"x",-0.00000001],"c":{},"d":null},'
                 '"error":null,"id":{id}}'),
    "string": (200, '{"result":"line\\nnext","error":null,"id":{id}}'),
    "nosuch": (404, '{"result":null,"error":{"code":-32601,"message":"Method not found"},"id":{id}}'),
    "broken": (500, "<html>"),
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    peers = []
    bodies = []

    def log_message(self, *args):
        pass

    def reply(self, status, text, close=False):
        data = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close" if close else "keep-alive")
        self.end_headers()
        self.wfile.write(data)
        if close:
            self.close_connection = True

    def do_POST(self):
        Handler.peers.append(self.client_address[1])
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        Handler.bodies.append(body)
        if self.headers.get("Authorization") != AUTH:
            self.reply(401, "", close=True)
            return
        request = loads(body)
        if isinstance(request, list):
            replies = []
            for item in request:
                status, text = REPLIES.get(item["method"], REPLIES["nosuch"])
                replies.append(text.replace("{id}", dumps(item.get("id"))))
            self.reply(200, "[" + ",".join(replies) + "]\n")
            return
        if request["method"] == "echo":
            self.reply(200, '{"result":%s,"error":null,"id":%s}' % (body.decode("utf-8"), dumps(request["id"])))
            return
        status, text = REPLIES.get(request["method"], REPLIES["nosuch"])
        self.reply(status, text.replace("{id}", dumps(request.get("id"))), close=request["method"] == "nosuch")


class RPCClientSelfTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        cls.port = cls.server.server_address[1]
        cls.thread = threading.Thread(target=cls.server.serve_forever, daemon=True)
        cls.thread.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def setUp(self):
        self.node = RPCClient("127.0.0.1", self.port, "user", "pass", timeout=10)

    def tearDown(self):
        self.node.close()

    def test_members_in_order_with_repeats_and_integers_apart_from_reals(self):
        result = self.node.dup()
        self.assertIsInstance(result, JSONObject)
        self.assertEqual(result.names(), ["a", "a", "b", "c", "d"])
        self.assertEqual(result["a"], 1)
        self.assertIs(type(result["a"]), int)
        self.assertEqual(result.get_all("a"), [1, decimal.Decimal("2.50000000")])
        self.assertIs(type(result.get_all("a")[1]), decimal.Decimal)
        self.assertEqual(result["b"], [1, decimal.Decimal("2.0"), "x", decimal.Decimal("-0.00000001")])
        self.assertIs(type(result["b"][1]), decimal.Decimal)
        self.assertEqual(result["c"], JSONObject())
        self.assertIsNone(result["d"])
        self.assertIn("d", result)
        self.assertNotIn("e", result)
        self.assertIsNone(result.get("e"))
        with self.assertRaises(KeyError):
            result["e"]
        self.assertEqual(self.node.string(), "line\nnext")

    def test_requests_are_written_as_given(self):
        params = [JSONObject([("x", 1), ("x", decimal.Decimal("1.50000000"))]), decimal.Decimal("0.00000001"),
                  "é\"", None, True, [], 7]
        echoed = self.node.echo(*params)
        self.assertEqual(echoed["params"], params)
        self.assertEqual(Handler.bodies[-1],
                         ('{"method":"echo","params":[{"x":1,"x":1.50000000},0.00000001,"é\\"",null,true,[],7],"id":%d}'
                          % echoed["id"]).encode("utf-8"))
        self.assertEqual(dumps(decimal.Decimal("1E+2")), "100")
        self.assertEqual(loads(b'{"a":1}'), JSONObject([("a", 1)]))
        with self.assertRaises(ValueError):
            loads("NaN")
        with self.assertRaises(ValueError):
            dumps(decimal.Decimal("NaN"))

    def test_errors(self):
        with self.assertRaises(JSONRPCException) as caught:
            self.node.nosuch()
        self.assertEqual(caught.exception.code, -32601)
        self.assertEqual(caught.exception.message, "Method not found")
        self.assertEqual(caught.exception.http_status, 404)
        with self.assertRaises(HTTPStatusError) as caught:
            self.node.broken()
        self.assertEqual(caught.exception.status, 500)
        wrong = RPCClient("127.0.0.1", self.port, "user", "wrong", timeout=10)
        with self.assertRaises(HTTPStatusError) as caught:
            wrong.dup()
        self.assertEqual(caught.exception.status, 401)
        wrong.close()

    def test_keep_alive_and_reconnect(self):
        Handler.peers.clear()
        self.node.dup()
        self.node.dup()
        self.assertEqual(len(set(Handler.peers)), 1, "a kept connection was not reused")
        with self.assertRaises(JSONRPCException):
            self.node.nosuch()  # the server closes after it
        self.node.dup()
        self.assertEqual(len(set(Handler.peers)), 2)
        self.assertEqual(self.node.connections_opened, 2)

    def test_batch_raw_body_and_raw_bytes(self):
        replies = self.node.batch([("dup", []), ("nosuch", [])])
        self.assertEqual(len(replies), 2)
        self.assertEqual(replies[0]["result"]["a"], 1)
        self.assertEqual(replies[1]["error"]["code"], -32601)
        response = self.node.post('{"method":"string","id":"x"}', headers={"Connection": "close"})
        self.assertEqual(response.status, 200)
        self.assertEqual(response.header("content-type"), "application/json")
        self.assertEqual(response.json["id"], "x")
        data = raw_exchange("127.0.0.1", self.port,
                            b"POST / HTTP/1.0\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}")
        self.assertTrue(data.startswith(b"HTTP/1.1 401 "), data)


if __name__ == "__main__":
    unittest.main(verbosity=2)
