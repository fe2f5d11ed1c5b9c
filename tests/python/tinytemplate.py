"""A tiny template language for the tests. A template file is run line by
line, each line through one call of exec_line, the way a template engine
runs the nodes it compiled; render is where a program enters the language.

Statements, one per line:
    say EXPR            write the value and a newline
    set NAME EXPR       bind a name in the context
    include FILE        run another template (relative to this one)
    fail TEXT           raise TemplateError
    # ...               a comment
Expressions: an int, a 'quoted string', a name of the context, or
NAME(EXPR), a call of a context function or of a filter."""
import tinytemplate_filters


class TemplateError(Exception):
    pass


def render(path, context=None):
    out = []
    ctx = dict(context or {})
    run_file(path, ctx, out)
    return ''.join(out)


def run_file(path, ctx, out):
    f = open(path)
    try:
        lines = f.read().splitlines()
    finally:
        f.close()
    for index, text in enumerate(lines):
        exec_line(path, index + 1, text, ctx, out)


def exec_line(path, lineno, text, ctx, out):
    op, rest = (text.strip().split(' ', 1) + [''])[:2]
    if op == 'say':
        out.append('%s\n' % evaluate(rest, ctx))
    elif op == 'set':
        name, expr = (rest.split(' ', 1) + [''])[:2]
        ctx[name] = evaluate(expr, ctx)
    elif op == 'include':
        # String operations only: no library frames between template lines.
        run_file(path[:path.rfind('/') + 1] + rest, ctx, out)
    elif op == 'fail':
        raise TemplateError(rest)
    elif op and not op.startswith('#'):
        raise TemplateError('%s:%d: unknown statement %r' % (path, lineno, op))


def evaluate(expr, ctx):
    expr = expr.strip()
    if expr.endswith(')') and '(' in expr:
        name, arg = (expr[:-1].split('(', 1) + [''])[:2]
        func = ctx.get(name) or getattr(tinytemplate_filters, name)
        return func(evaluate(arg, ctx))
    if expr[:1] == "'" and expr[-1:] == "'":
        return expr[1:-1]
    if expr.lstrip('-').isdigit():
        return int(expr)
    return ctx[expr]
