// The Extensions and Sign-in apps tabs, mounted by the Apps dialog.
export { McpServersPanel, type McpServersPanelProps } from "./McpServersPanel";
export { OAuthAppsPanel, type OAuthAppsPanelProps } from "./OAuthAppsPanel";
