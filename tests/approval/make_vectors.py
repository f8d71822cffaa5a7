#!/usr/bin/env python3
"""Writes vectors.json: canonical texts, argument digests and challenges computed here, with
Python's own JSON reader and SHA-256, independently of the C++ code that the tests check.

    python3 tests/approval/make_vectors.py > tests/approval/vectors.json

Inputs are bytes, written as hexadecimal, since some hold invalid UTF-8. An expected value of
null means the input must be refused.
"""

import hashlib
import json


class Number(str):
    """A number kept as the literal text it has in the input."""


def fix(text):
    # Lone surrogates come from \u escapes and, through surrogateescape, from bytes that are not
    # UTF-8 (one per byte); each is written as U+FFFD.
    return ''.join('\ufffd' if 0xD800 <= ord(c) <= 0xDFFF else c for c in text)


def refuse_constant(name):
    raise ValueError('not JSON: ' + name)


def read(raw):
    return json.loads(raw.decode('utf-8', 'surrogateescape'),
                      parse_int=Number, parse_float=Number, parse_constant=refuse_constant,
                      object_pairs_hook=lambda pairs: {fix(k): v for k, v in pairs})


SHORT = {'\b': '\\b', '\t': '\\t', '\n': '\\n', '\f': '\\f', '\r': '\\r', '"': '\\"',
         '\\': '\\\\'}


def js_string(text):
    out = []
    for c in fix(text):
        if c in SHORT:
            out.append(SHORT[c])
        elif ord(c) < 0x20:
            out.append('\\u%04x' % ord(c))
        else:
            out.append(c)
    return '"' + ''.join(out) + '"'


def write(value):
    if value is None:
        return 'null'
    if value is True:
        return 'true'
    if value is False:
        return 'false'
    if isinstance(value, Number):
        return str(value)
    if isinstance(value, str):
        return js_string(value)
    if isinstance(value, list):
        return '[' + ','.join(write(v) for v in value) + ']'
    keys = sorted(value, key=lambda k: k.encode('utf-16-be'))
    return '{' + ','.join(js_string(k) + ':' + write(value[k]) for k in keys) + '}'


def canonical(raw):
    try:
        return write(read(raw)).encode('utf-8')
    except (ValueError, RecursionError):
        return None


def b64url(data):
    alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_'
    bits = ''.join('{:08b}'.format(b) for b in data)
    bits += '0' * (-len(bits) % 6)
    return ''.join(alphabet[int(bits[i:i + 6], 2)] for i in range(0, len(bits), 6))


def challenge(device_id, tool, args_hash, nonce, exp):
    text = ('{"argsHash":' + js_string(args_hash) + ',"deviceId":' + js_string(device_id) +
            ',"exp":' + str(exp) + ',"nonce":' + js_string(nonce) + ',"tool":' +
            js_string(tool) + '}').encode('utf-8')
    # The challenge text is the canonical form of the object it spells.
    assert canonical(text) == text
    return b64url(hashlib.sha256(text).digest())


class Random:
    """xorshift64*, so that the vectors are the same on every run."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        x = self.state
        x ^= (x >> 12)
        x ^= (x << 25) & 0xFFFFFFFFFFFFFFFF
        x ^= (x >> 27)
        self.state = x
        return (x * 0x2545F4914F6CDD1D) & 0xFFFFFFFFFFFFFFFF

    def below(self, n):
        return self.next() % n

    def pick(self, items):
        return items[self.below(len(items))]


NUMBERS = ['0', '-0', '1', '10', '1e1', '1E1', '1e+1', '1.0', '1.50', '-12.5e-3', '0.000',
           '123456789012345678901234567890', '1e400', '-1E-400', '9007199254740993']
# Characters as the generator may write them; those below U+0020 always as escapes.
CHARS = ['a', 'b', 'z', 'A', ' ', '/', '"', '\\', '\x00', '\x01', '\x08', '\x09', '\x0a',
         '\x0c', '\x0d', '\x1f', '\x7f', '\u00e9', '\u2028', '\u2029', '\uff01', '\ue000',
         '\ufffd', '\U0001f600', '\U00010000', '\u6f22']
KEYS = ['', 'a', 'aa', 'b', 'B', 'path', 'content', '\u00e9', '\uff01', '\U0001f600', '\ue000',
        'a\x00', 'z']
SPACE = [b'', b'', b' ', b'\n', b'\t', b'\r\n  ']


def escape(rng, c):
    o = ord(c)
    if o > 0xFFFF:
        hi, lo = 0xD800 + ((o - 0x10000) >> 10), 0xDC00 + ((o - 0x10000) & 0x3FF)
        return ('\\u%04x\\u%04X' % (hi, lo)).encode()
    short = {'"': b'\\"', '\\': b'\\\\', '/': b'\\/', '\b': b'\\b', '\t': b'\\t',
             '\n': b'\\n', '\f': b'\\f', '\r': b'\\r'}
    if c in short and rng.below(2):
        return short[c]
    return (rng.pick(['\\u%04x', '\\u%04X']) % o).encode()


def gen_string(rng, pool, length=6):
    out = b'"'
    for _ in range(rng.below(length)):
        roll = rng.below(20)
        if roll == 0:
            out += rng.pick([b'\\ud800', b'\\udc00', b'\\uDBFF\\u0041', b'\\udc00\\ud800'])
        elif roll == 1:
            out += rng.pick([b'\xff', b'\xc3', b'\xe2\x82', b'\xed\xa0\x80', b'\xc0\xaf'])
        else:
            for c in rng.pick(pool):
                if c in '"\\' or ord(c) < 0x20 or rng.below(4) == 0:
                    out += escape(rng, c)
                else:
                    out += c.encode('utf-8')
    return out + b'"'


def gen_value(rng, depth):
    kind = rng.below(7 if depth < 4 else 4)
    space = lambda: rng.pick(SPACE)
    if kind == 0:
        return rng.pick([b'null', b'true', b'false'])
    if kind == 1:
        return rng.pick(NUMBERS).encode()
    if kind in (2, 3):
        return gen_string(rng, CHARS)
    if kind == 4:
        items = [space() + gen_value(rng, depth + 1) + space() for _ in range(rng.below(4))]
        return b'[' + b','.join(items) + (b'' if items else space()) + b']'
    members = []
    for _ in range(rng.below(6)):
        key = gen_string(rng, KEYS * 3 + CHARS[:4], 3)
        if rng.below(3) == 0:
            key = b'"' + rng.pick(KEYS[:-2]).encode('utf-8') + b'"'
        members.append(space() + key + space() + b':' + space() + gen_value(rng, depth + 1) +
                       space())
    return b'{' + b','.join(members) + (b'' if members else space()) + b'}'


CASES = [
    # Order, white space and escapes that must not change the digest.
    b'{"b":1,"a":2}', b' { "a" : 2 ,\n\t"b" : 1 } ', b'{"a":"\\u00e9"}', '{"a":"é"}'.encode(),
    b'{"b":0,"aa":0,"a":0}', '{"\uff01":1,"\U0001f600":2}'.encode(),
    b'{"\\ud83d\\ude00":2,"\\uff01":1}',
    # Numbers keep their literal text.
    b'10', b'1e1', b'1.0', b'-0', b'[1E+01, 1e-0, 0.5]', b'123456789012345678901234567890',
    # Escaping of the output.
    b'"\\u0001\\u001f\\u007f"', b'"\\b\\t\\n\\f\\r\\"\\\\\\/"', b'"\\u2028\\u2029"',
    b'"/ \xc3\xa9 \xe2\x80\xa8"',
    # Surrogates and bytes that are not UTF-8.
    b'"\\ud800"', b'"\\udc00"', b'"\\ud800\\udc00"', b'"\\ud800\\u0041"', b'"\\ud800x"',
    b'"\\udbff\\udfff"', b'"\xff"', b'"\xe2\x82"', b'"\xed\xa0\x80"', b'"a\xc3"',
    b'{"\xff":1,"\xfe":2}', b'{"\\ud800":1,"\xff":2}',
    # Duplicate keys: the later one wins, also when they are written differently.
    b'{"a":1,"a":2}', b'{"a":1,"\\u0061":2,"b":{"x":1,"x":[]}}',
    # Scalars and empty containers.
    b'null', b'true', b'false', b'""', b'[]', b'{}', b'[ ]', b'{ }', b' 1 ', b'\n"x"\t',
    # Files.write as the service sends it.
    b'{"path":"~/Orvane/notes.txt","action":"create","content":"line one\\nline two"}',
    # Refused.
    b'', b' ', b'{', b'}', b'[1,]', b'{"a":1,}', b'{"a"}', b'{a:1}', b'01', b'1.', b'.5', b'-',
    b'+1', b'1e', b'1e+', b'NaN', b'Infinity', b'-Infinity', b'tru', b'nul', b'True',
    b'"\x01"', b'"\t"', b'"\\x"', b'"\\u12"', b'"\\u12G4"', b'"abc', b"'a'", b'1 2', b'{}{}',
    b'[] x', b'\xef\xbb\xbf{}', b'\xff', b'{"a":1}}',
]


def main():
    rng = Random(0x5EED0F0A9BA1D)
    inputs = list(CASES) + [rng.pick(SPACE) + gen_value(rng, 0) + rng.pick(SPACE)
                            for _ in range(300)]
    canonical_vectors = []
    for raw in inputs:
        text = canonical(raw)
        canonical_vectors.append({
            'input': raw.hex(),
            'canonical': None if text is None else text.hex(),
            'argsHash': None if text is None else hashlib.sha256(text).hexdigest(),
        })

    def s(b):
        return b.decode('utf-8', 'surrogateescape')

    challenge_inputs = [
        (b'dev-1', b'files.write', hashlib.sha256(b'{}').hexdigest().encode(), b'n-1',
         1767225600000),
        (b'', b'', b'', b'', 0),
        (b'dev', b'session.start', b'0' * 64, b'nonce', -1),
        (b'dev', b'run', b'x', b'n', -9223372036854775808),
        (b'dev', b'run', b'x', b'n', 9223372036854775807),
        (b'd\x01\x1f"\\/\n', '\u2028\U0001f600é'.encode(), b'h', b'\t', 42),
        (b'\xff\xfe', b'\xe2\x82', b'\xed\xa0\x80', b'ok', 1000),
    ]
    challenge_vectors = []
    for device_id, tool, args_hash, nonce, exp in challenge_inputs:
        challenge_vectors.append({
            'deviceId': device_id.hex(), 'tool': tool.hex(), 'argsHash': args_hash.hex(),
            'nonce': nonce.hex(), 'exp': exp,
            'challenge': challenge(s(device_id), s(tool), s(args_hash), s(nonce), exp),
        })
    print(json.dumps({'canonical': canonical_vectors, 'challenge': challenge_vectors},
                     indent=1))


if __name__ == '__main__':
    main()
