// The conversation column: header, timeline and composer for one bot or room.
export function ConversationView({ botId }: { botId: string }) {
  return <section className="cb-conversation" data-bot-id={botId} />;
}
