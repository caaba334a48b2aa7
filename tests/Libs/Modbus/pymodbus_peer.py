#!/usr/bin/python3
# A Modbus TCP server of pymodbus on 127.0.0.1 at an ephemeral port, written to
# PORTFILE once it listens; with a third argument an RTU server (19200 8N1) on
# that serial device instead, and PORTFILE holds "rtu" once it is open. Holding registers 100 and 101 hold 21.5 as a
# float32_be pair made by pymodbus' payload builder; every write of a client is
# appended to LOGFILE as "write <address> <values>". Ends with its parent.
import asyncio, os, sys
from pymodbus.constants import Endian
from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.payload import BinaryPayloadBuilder
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer
from pymodbus.transaction import ModbusRtuFramer

port_file, log_file = sys.argv[1], sys.argv[2]
parent = os.getppid()

class Logged(ModbusSequentialDataBlock):
    def setValues(self, address, values):
        with open(log_file, "a") as f:
            f.write("write %d %s\n" % (address, ",".join(str(int(v)) for v in values)))
        super().setValues(address, values)

builder = BinaryPayloadBuilder(byteorder=Endian.Big, wordorder=Endian.Big)
builder.add_32bit_float(21.5)
registers = [0] * 200
registers[100:102] = builder.to_registers()
holding = Logged(0, registers)
context = ModbusServerContext(slaves={7: ModbusSlaveContext(hr=holding, zero_mode=True)}, single=False)

async def main():
    task = None
    if len(sys.argv) > 3:
        server = ModbusSerialServer(context, framer=ModbusRtuFramer, port=sys.argv[3], baudrate=19200)
        await server.start()
        ready = "rtu"
    else:
        server = ModbusTcpServer(context, address=("127.0.0.1", 0))
        task = asyncio.create_task(server.serve_forever())
        await server.serving
        ready = str(server.server.sockets[0].getsockname()[1])
    with open(port_file + ".tmp", "w") as f:
        f.write(ready)
    os.rename(port_file + ".tmp", port_file)
    while os.getppid() == parent:
        await asyncio.sleep(0.2)
    if task:
        task.cancel()

asyncio.run(main())
