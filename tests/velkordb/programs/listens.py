"""Calls listen() while the console debugs it (set_trace), which is
refused, then again once quit has let it go, which listens."""
import velkordb

velkordb.set_trace()
try:
    velkordb.listen(('127.0.0.1', 0))
except RuntimeError, error:
    print 'refused:', error
velkordb.set_trace()
host, port = velkordb.listen(('127.0.0.1', 0))
print 'listening', host, port > 0
