"""Serving helpers of the stand-ins in this folder: an HTTPS (or plain) server
on 127.0.0.1 at an ephemeral port, printed as "port N" and written atomically
to a port file, served until interrupted."""
import http.server
import os
import ssl


def serve(handler, cert=None, key=None, port_file=None, plain=False, **attributes):
    """Runs a threading server with handler; attributes become the server's."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    for name, value in attributes.items():
        setattr(server, name, value)
    if not plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    print(f"port {port}", flush=True)
    if port_file:
        tmp = port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.rename(tmp, port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0
