"""A first tour of velkin2_core: declare a schema, read, check, write."""
import os
import tempfile

import velkin2_core as vk

# 1. Declare the shape of the document you expect.
user = vk.JsonObjectDescriptor()
user.add_member("id", vk.JsonIntDescriptor(), True)        # mandatory
user.add_member("name", vk.JsonStringDescriptor(), True)   # mandatory
user.add_member("score", vk.JsonFloatDescriptor())         # optional
user.add_member("tags", vk.JsonListDescriptor())
# add_member stores a copy, and a copied list has no item template, so the
# template is set on the member itself: every item must be a string.
user.get_member("tags").set_item_descriptor(vk.JsonStringDescriptor())
user.allow_undefined_members = False

# 2. Read a document into it and look at the values.
user.from_json('{"id": 7, "name": "Ada", "score": 9.5, "tags": ["admin", "ops"]}')
print("id:", user.get_member("id").value)
print("name:", user.get_member("name").value)
print("tags:", [item.value for item in user.get_member("tags")])
print("as JSON:", user)

# 3. Documents that do not fit are refused, with the reason and the place.
for bad in ('{"name": "Bob"}', '{"id": 1, "name": "Bob", "email": "b@x"}', '{"id": "seven", "name": "C"}'):
    try:
        user.from_json(bad)
    except vk.JsonReadError as error:
        print(f"refused {bad!r}: {error} (line {error.line}, column {error.column})")

# 4. Any JSON at all reads into a variant.
anything = vk.JsonVariantDescriptor()
anything.from_json('[1, 2.5, "three", null, {"four": true}]')
value = anything.get_value()
print("variant holds a", type(value).__name__, "of", len(value), "items:", anything)

# 5. Scalars on their own, and built from Python values.
number = vk.get_descriptor(42)
number.value += 1
print("scalar:", type(number).__name__, number)

# 6. Save to a file and load it back.
with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "user.json")
    # An optional member missing from a document keeps its previous value
    # (score stays 9.5): the object holds values as well as the schema.
    user.from_json('{"id": 8, "name": "Eve", "tags": []}')
    assert user.save(path)
    copy = vk.JsonVariantDescriptor()
    assert copy.load(path)
    print("loaded from file:", copy)
