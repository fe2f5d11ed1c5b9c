"""Completion in the editor's debug console: the items of the shared
model (velkordb.completion) in the protocol's terms, with the editor's
choices: keywords too, names that start with an underscore only once one
is typed, and no more items than one answer carries."""
from velkordb import completion

LIMIT = 500         # items in one answer

# The model's kinds that the protocol names otherwise.
_KINDS = {'attribute': 'field', 'key': 'value'}


def complete(text, evaluate, names):
    """(items, length of the text they replace) for the end of `text`, as
    completion.complete gives them, with the protocol's kinds."""
    items, length = completion.complete(text, evaluate, names, keywords=True, hide_private=True)
    return [completion.Item(item.label, _KINDS.get(item.kind, item.kind), item.text)
            for item in items[:LIMIT]], length
