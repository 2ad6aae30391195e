export { Button, IconButton } from "./Button";
export type { ButtonProps, ButtonVariant, IconButtonProps } from "./Button";
export { PageHeader, EmptyState, Section, Select } from "./Layout";
export type { SelectOption } from "./Layout";
export { Artwork } from "./Artwork";
export { Slider } from "./Slider";
export * from "./format";
