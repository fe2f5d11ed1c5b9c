"""The Debug Adapter Protocol side of velkordb, in three layers whose
imports go one way:

    framing, jsoncodec, session   messages on a stream, and requests
                                  dispatched to <command>_request handlers
    adapter, launcher             the process the editor talks to, and the
                                  program's process it starts
    server, requests, frontend,   inside the debugged process: the engine's
    values                        front end, and the requests it answers

cli holds the command lines (velkordb --dap, velkordb --listen).
"""
