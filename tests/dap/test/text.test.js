'use strict';
// Non-ASCII text typed in the editor (expressions, values set, conditions,
// log messages) reaches the program as the characters typed, and values
// show their characters.
const assert = require('assert');
const h = require('../helpers');

describe('non-ASCII text', function () {
  let client;
  afterEach(() => h.stop(client));

  it('is read as the characters typed and shown as they are', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    const line = h.lineOf('texts.py', 'greet');
    await h.launch(dc, events, 'texts.py', {
      breakpoints: { 'texts.py': [
        { line, condition: 'u"ü" in name' },
        { line: line + 1, logMessage: 'Said: {message} ({len(message)})' },
      ] },
    });
    const { threadId, frames } = await h.stopped(dc, events, 'breakpoint');
    const greet = frames[0].id;
    assert.strictEqual(await h.evaluate(dc, greet, 'name'), "u'Jürgen'");
    assert.strictEqual(await h.evaluate(dc, greet, 'u"é"'), "u'é'");
    assert.strictEqual(await h.evaluate(dc, greet, 'len(u"日本")'), '2');
    assert.strictEqual(await h.evaluate(dc, greet, 'u"日本" in words'), 'True');
    // A str literal holds the text's UTF-8 bytes, as the program's do.
    assert.strictEqual(await h.evaluate(dc, greet, '"日本" in data'), 'True');
    assert.strictEqual(await h.evaluate(dc, greet, 'x = u"ö"', 'repl'), '');
    assert.strictEqual(await h.evaluate(dc, greet, 'x == u"\\xf6"'), 'True');

    const scope = (await dc.scopesRequest({ frameId: greet })).body.scopes[0];
    const set = await dc.setVariableRequest({ variablesReference: scope.variablesReference,
      name: 'name', value: 'u"Zoë"' });
    assert.strictEqual(set.body.value, "u'Zoë'");
    assert.strictEqual(await h.evaluate(dc, greet, 'len(name)'), '3');
    const globals = await h.variables(dc, (await dc.scopesRequest({ frameId: greet })).body
      .scopes[1].variablesReference);
    assert.strictEqual(globals.byName.words.value, "u'日本語'");
    assert.strictEqual(globals.byName.data.value, "'\\xe6\\x97\\xa5\\xe6\\x9c\\xac\\xe8\\xaa\\x9e'");

    await dc.continueRequest({ threadId });
    await events.next('terminated');
    const logged = events.text('console').split('\n').filter((l) => l.startsWith('Said:'));
    assert.deepStrictEqual(logged, ['Said: Grüß Anna (9)', 'Said: Grüß Zoë (8)']);
    assert.match(events.text('stdout'), /Grüß Anna\nGrüß Zoë\n/);
  });
});
