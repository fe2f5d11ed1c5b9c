"""Imports a module only when main runs: breakpoints there wait for it."""


def main():
    import later
    return later.work(3)


print main()
