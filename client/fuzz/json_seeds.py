# Seeds no hand-written corpus holds, for the fuzz targets whose input is JSON
# text: values nested 60, 100, 1,000 and 10,000 levels (arrays, objects, and
# inside the members the readers look at), a long string, and every control
# byte raw and escaped. Usage: python3 json_seeds.py <folder>
import os
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)


def put(name, text):
    with open(os.path.join(d, name), "wb") as f:
        f.write(text if isinstance(text, bytes) else text.encode("utf-8", "surrogatepass"))


# 60 levels: within what the readers take, so a copy or a print still recurses.
for n in (60, 100, 1000, 10000):
    put(f"arrays{n}", "[" * n + "]" * n)
    put(f"objects{n}", '{"a":' * n + "1" + "}" * n)
    put(f"items{n}", '{"items":[{"id":1,"title":"t","x":' + "[" * n + "]" * n + '}],"seq":1}')
    put(f"list{n}", '[{"ts":1,"name":"n","steps":[{"tool":"t","args":' + '{"a":' * n + "1" + "}" * n + "}]}]")
    put(f"reply{n}", '{"type":"plan","say":"s","plan":[{"tool":"web.open","args":' + "[" * n + "]" * n + '}],"reminders":[]}')
    put(f"open{n}", "[" * n)
put("longstring", '{"title":"' + "x" * 60000 + '","items":["' + "y" * 60000 + '"]}')
put("longkey", "{" + '"' + "k" * 60000 + '":1}')
controls = "".join(chr(c) for c in range(32))
put("controls_raw", ('{"s":"' + controls + '","a":["' + controls + '"]}').encode("latin-1"))
put("controls_escaped", '{"s":"' + "".join("\\u%04x" % c for c in range(32)) + '"}')
put("controls_bare", bytes(range(256)))
