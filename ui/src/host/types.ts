// Records exchanged with the host, as the command table defines them.

export type Role = "system" | "user" | "assistant";

export interface ChatMessage {
  role: Role | string;
  content: string;
}

export interface ConversationSummary {
  id: number;
  title: string;
  updated_at: number;
}

export interface AccountInfo {
  email?: string;
  signed_in?: boolean;
  [field: string]: unknown;
}

export interface AiChunkPayload {
  content: string;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface Monitor {
  name: string | null;
  position: PhysicalPosition;
  size: PhysicalSize;
  scaleFactor: number;
}
