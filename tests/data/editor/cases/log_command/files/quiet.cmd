LOG OFF
GLOBAL #C="not journaled"
