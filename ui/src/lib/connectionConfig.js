// The connection configuration of a device address: what the back end pools
// a connection under and what workspace files keep as a connection record.

/** Id of the pooled connection kept for a device address: "ip:port:unit", as workspace files name them. */
export const connectionIdFor = (ip, port, unitId) => `${ip}:${port}:${unitId}`;

const seconds = (secs, nanos = 0) => ({ secs, nanos });

// Serial settings are never used over TCP, but a configuration must carry them.
const serialDefaults = (dataBits, parity) => ({
  baud_rate: 9600, data_bits: dataBits, stop_bits: 'One', parity, flow_control: 'None',
  inter_frame_delay: seconds(0, 10000000), response_timeout: seconds(1),
});

/** The connection configuration of a device address, as workspace files hold them. */
export function connectionConfigFor(ip, port, unitId, name) {
  return {
    id: connectionIdFor(ip, port, unitId),
    name: name ?? `${ip}:${port}`,
    protocol: 'Tcp',
    address: ip,
    port,
    timeout: seconds(5),
    retry_count: 3,
    addressing_mode: 'ZeroBased',
    protocol_params: {
      tcp: {
        connect_timeout: seconds(5),
        read_timeout: seconds(3),
        write_timeout: seconds(3),
        keep_alive: true,
        no_delay: true,
      },
      rtu: serialDefaults(8, 'None'),
      ascii: serialDefaults(7, 'Even'),
    },
  };
}
