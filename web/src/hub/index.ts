// The kitchen hub in the web interface: its public interface.
//
// Devices that talk to the hub (kitchen screens, order boards, floor
// devices): HubClient with a transport, relayedCall and floorSentence,
// sealRequest/openReply for the envelopes themselves. The till that runs
// the hub: TillHub (start, registration, publishing) with its floor relay.
export { HubClient, type HubClientOptions, type RpcReply, type RpcRequest } from "./client";
export { HubError, sealRequest, openReply, type Envelope } from "./envelope";
export { relayedCall, floorSentence, FloorCallError, type RelayedCallOptions } from "./relayed-call";
export { type Transport, type TransportRequest, type TransportReply, hostTransport, fetchTransport, noTransport, pageTransport, NO_NETWORK } from "./transport";
export { type HubConfig, hubConfigKey, boardConfigKey, readConfig, saveConfig, usableConfig, candidateBases } from "./config";
export { type HubCrypto, type AeadKey, hubCrypto, webCrypto, nobleCrypto } from "./crypto";
export { PROTOCOL_TAG, BOARD_LABEL, DEFAULT_HUB_PORT, ROUTES, branchHash, deriveKey } from "./protocol";
export { TillWatch, type TillWatchOptions } from "./till-watch";
export { BoardFallback, boardRows, type BoardRow } from "./board";
export { TillHub, STATUS_EVENT, type TillContext, type TillHubOptions } from "./hub-host";
export { FloorRegistry, FloorFailure, FLOOR_FUNCTIONS, type FloorCaller, type FloorFunction } from "./relay-host";
export { fireEvent, voidEvent, cancelEvent, type Firing, type KitchenOrder, type KitchenLine } from "./publish";
export type { BoardEntry, BoardResult, FeedResult } from "./records";
